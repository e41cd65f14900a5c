// What the Windows build needs of its own. The store and descriptor calls
// are the platform's: CredWriteA, CredReadA, CredDeleteA and CredFree from
// advapi32, _read and _write from the C run-time, all in their default
// text mode.

#include "credstore.h"

// The start-up code expands wildcards in the arguments when this is
// non-zero: an application name holding '*' or '?' would then become the
// names of whatever files it matches. The toolchain's own default is not
// relied on. The variable is the one mingw-w64's start-up reads; the older
// _CRT_glob of mingw.org is not looked at there.
extern "C" {
int _dowildcard = 0;
}
