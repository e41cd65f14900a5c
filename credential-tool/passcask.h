// passcask: keeps one user name and one secret per application name in the
// user's credential store.
#pragma once

// Runs one command from the argument vector and returns its result code,
// which the caller makes the exit status.
int passcask_main(int argc, char *argv[]);
