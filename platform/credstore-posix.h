// What the POSIX credential store offers beyond the calls in credstore.h.
#pragma once

#include <stddef.h>

// The application_id that marks a file as this store.
const int kCredstoreApplicationId = 0x70636b31;  // "pck1"
const int kCredstoreSchemaVersion = 1;

// Writes the store file's path into `path`: $XDG_DATA_HOME/passcask, or
// $HOME/.local/share/passcask where XDG_DATA_HOME is unset, empty or not
// absolute, the home directory coming from the password database where HOME
// is unset or not absolute. False where no location can be found or the path
// does not fit.
bool credstore_path(char *path, size_t size);
