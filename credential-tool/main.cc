/*
 * Program entry: runs passcask_main and exits with its result code.
 */
#include "passcask.h"

int main(int argc, char *argv[]) { return passcask_main(argc, argv); }
