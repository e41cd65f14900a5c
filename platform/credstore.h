// The seam between the tool and the platform: the credential store and the
// descriptor calls, under the Windows names so that one source serves both.
//
// Windows: the Credential Manager (advapi32) and the C run-time's _read and
// _write, from the toolchain's own headers.
// Elsewhere: credstore-posix.cc provides the same calls over a per-user
// SQLite file, with the record laid out field for field as on Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>
#include <io.h>
#else
#include <stdint.h>

enum : uint32_t {
    CRED_TYPE_GENERIC = 1,
    CRED_PERSIST_LOCAL_MACHINE = 2,
};

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

struct CREDENTIAL_ATTRIBUTEA;

struct CREDENTIALA {
    uint32_t Flags;
    uint32_t Type;
    char *TargetName;
    char *Comment;
    FILETIME LastWritten;
    uint32_t CredentialBlobSize;
    unsigned char *CredentialBlob;
    uint32_t Persist;
    uint32_t AttributeCount;
    CREDENTIAL_ATTRIBUTEA *Attributes;
    char *TargetAlias;
    char *UserName;
};

// Non-zero on success, as on Windows.
int CredWriteA(CREDENTIALA *credential, uint32_t flags);
int CredReadA(const char *target, uint32_t type, uint32_t flags, CREDENTIALA **credential);
int CredDeleteA(const char *target, uint32_t type, uint32_t flags);
void CredFree(void *buffer);

// The byte count, or -1 on failure. No text mode: bytes pass unchanged.
int _read(int fd, void *buffer, unsigned count);
int _write(int fd, const void *buffer, unsigned count);
#endif
