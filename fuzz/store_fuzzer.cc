// The SQLite store fed whatever file the input is: damaged copies of a real
// store, foreign files, noise. Every call must fail cleanly or work; a write
// that fails leaves the file as it was, and a write that succeeds can be
// read back and deleted.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "credstore.h"
#include "test_support.h"

namespace {

void require(bool condition) {
    if (!condition)
        abort();
}

std::string data_home, store_file;

void remove_store_directory() {
    unlink((store_file + "-journal").c_str());
    unlink(store_file.c_str());
    rmdir((data_home + "/passcask").c_str());
    rmdir(data_home.c_str());
}

// A scratch data directory, in memory where there is one: the store syncs
// every write, which would slow the fuzzer to a crawl on a disk.
void make_store_directory() {
    std::string root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char pattern[64];
    snprintf(pattern, sizeof pattern, "%s/passcask-fuzz-XXXXXX", root.c_str());
    require(mkdtemp(pattern) != nullptr);
    data_home = pattern;
    require(mkdir((data_home + "/passcask").c_str(), 0700) == 0);
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    store_file = data_home + "/passcask/credentials.db";
    atexit(remove_store_directory);
}

// The secret of `target`, or "<none>" where the read fails.
std::string read_secret(const char *target) {
    CREDENTIALA *record = nullptr;
    if (!CredReadA(target, CRED_TYPE_GENERIC, 0, &record)) {
        require(record == nullptr);
        return "<none>";
    }
    require(record != nullptr && strcmp(record->TargetName, target) == 0);
    require(record->CredentialBlobSize == 0 || record->CredentialBlob != nullptr);
    std::string secret(reinterpret_cast<const char *>(record->CredentialBlob), record->CredentialBlobSize);
    if (record->UserName != nullptr)
        (void)strlen(record->UserName);
    CredFree(record);
    return secret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (store_file.empty())
        make_store_directory();
    // What a previous input left must not roll into this one.
    unlink((store_file + "-journal").c_str());
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    write_file(store_file, bytes);

    read_secret("app");
    read_secret("other");

    char target[] = "app";
    char user[] = "fuzz";
    unsigned char secret[] = "new secret";
    CREDENTIALA credential;
    memset(&credential, 0, sizeof credential);
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target;
    credential.UserName = user;
    credential.CredentialBlob = secret;
    credential.CredentialBlobSize = sizeof secret - 1;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteA(&credential, 0)) {
        require(read_file(store_file) == bytes);
        return 0;
    }
    require(read_secret("app") == "new secret");
    require(CredDeleteA("app", CRED_TYPE_GENERIC, 0));
    require(read_secret("app") == "<none>");
    return 0;
}
