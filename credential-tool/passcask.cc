#include "passcask.h"

#include <string.h>

#include "credstore.h"

namespace {

// The result code is the exit status; callers match both it and the message.
enum Result {
    kSucceeded = 0,
    kUnknownCommand = 2,
    kBadArgumentCount = 3,
    kPasswordTooLong = 4,
    kCredentialError = 5,
    kOutputError = 6,
    kInputError = 7,
};

// Indexed by result code. The spelling is part of the interface.
const char *const kMessages[] = {
    nullptr,
    nullptr,
    "Unknow command\n",
    "Bad arguments count\nusage: passcask CMD Application [user] ",
    "Password too long\n",
    "Credential interface error\n",
    "Cannot output info\n",
    "CAnnot read password\n",
};

// One byte more than the longest secret, so that a read which fills the
// whole buffer tells that the input is too long.
const unsigned kInputSize = 2561;

int add(char *application, char *user) {
    unsigned char input[kInputSize];
    // A single read: a caller may write the secret and keep the pipe open.
    int count = _read(0, input, kInputSize);
    if (count < 0)
        return kInputError;
    if (count == static_cast<int>(kInputSize))
        return kPasswordTooLong;

    CREDENTIALA credential;
    memset(&credential, 0, sizeof credential);
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = application;
    credential.Comment = nullptr;
    credential.LastWritten = {};
    credential.CredentialBlobSize = static_cast<unsigned>(count);
    credential.CredentialBlob = input;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = nullptr;
    credential.UserName = user;
    return CredWriteA(&credential, 0) ? kSucceeded : kCredentialError;
}

// Writes until every byte is out: a short write is not a success, or a
// caller would take a truncated secret for the whole one. Always makes at
// least one write, so that an unusable output is noticed even for an empty
// value.
int output(const void *bytes, unsigned count) {
    const char *next = static_cast<const char *>(bytes);
    unsigned left = count;
    do {
        int written = _write(1, next, left);
        if (written < 0 || (written == 0 && left > 0))
            return kOutputError;
        if (static_cast<unsigned>(written) >= left)
            break;
        next += written;
        left -= static_cast<unsigned>(written);
    } while (left > 0);
    return kSucceeded;
}

int fetch(bool secret, const char *application) {
    CREDENTIALA *credential = nullptr;
    if (!CredReadA(application, CRED_TYPE_GENERIC, 0, &credential))
        return kCredentialError;

    int result = kSucceeded;
    if (secret)
        result = output(credential->CredentialBlob, credential->CredentialBlobSize);
    else if (credential->UserName != nullptr)  // other programs may store none
        result = output(credential->UserName, static_cast<unsigned>(strlen(credential->UserName)));
    CredFree(credential);
    return result;
}

int remove_entry(const char *application) {
    return CredDeleteA(application, CRED_TYPE_GENERIC, 0) ? kSucceeded : kCredentialError;
}

int run(int argc, char *argv[]) {
    if (argc < 2)
        return kBadArgumentCount;
    const char *word = argv[1];
    if (strcmp(word, "ADD") == 0)
        return argc == 4 ? add(argv[2], argv[3]) : kBadArgumentCount;
    // Every other word, known or not, is counted before it is looked at.
    if (argc != 3)
        return kBadArgumentCount;
    if (strcmp(word, "GETP") == 0)
        return fetch(true, argv[2]);
    if (strcmp(word, "GETN") == 0)
        return fetch(false, argv[2]);
    if (strcmp(word, "RM") == 0)
        return remove_entry(argv[2]);
    return kUnknownCommand;
}

}  // namespace

int passcask_main(int argc, char *argv[]) {
    int result = run(argc, argv);
    if (result != kSucceeded) {
        const char *message = kMessages[result];
        _write(2, message, static_cast<unsigned>(strlen(message)));  // nothing to do if it fails
    }
    return result;
}
