// The credential store and descriptor calls for POSIX systems.
//
// Entries live in one SQLite file per user, readable by that user alone;
// secrets are not encrypted at rest, as with other per-user credential files.
// Every call opens the store, does one transaction and closes it again: the
// tool makes one call per run.

#include "credstore.h"
#include "credstore-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

const char kStoreDir[] = "passcask";
const char kStoreFile[] = "credentials.db";

// The Windows store's limit for a secret; the tool never writes more.
const unsigned kMaxSecretSize = 2560;

// Concurrent runs wait for each other's transactions instead of failing.
const int kBusyTimeoutMs = 5000;

const char kCreateTable[] =
    "CREATE TABLE credentials("
    " type INTEGER NOT NULL,"
    " target BLOB NOT NULL,"
    " user_name BLOB,"
    " secret BLOB NOT NULL,"
    " last_written INTEGER NOT NULL,"
    " PRIMARY KEY (type, target)) WITHOUT ROWID";

// Windows time stamps count 100 ns steps from 1601-01-01.
const uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;
const uint64_t kFiletimeTicksPerSecond = 10000000ULL;

enum Access {
    kUseExisting,  // fetch and delete: no store means no entry
    kCreate,       // store: make the directory and the file where missing
};

enum StoreState {
    kOurs,
    kEmpty,  // holds nothing: made by a first write that did not finish
    kForeign,
};

struct Store {
    sqlite3 *db = nullptr;
    ~Store() { sqlite3_close(db); }
};

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

bool join(char *out, size_t size, const char *head, const char *tail) {
    int length = snprintf(out, size, "%s/%s", head, tail);
    return length >= 0 && static_cast<size_t>(length) < size;
}

bool absolute(const char *path) { return path != nullptr && path[0] == '/'; }

// The directory that holds the store's directory: the user's data directory.
bool data_home(char *out, size_t size) {
    const char *xdg = getenv("XDG_DATA_HOME");
    if (absolute(xdg)) {
        int length = snprintf(out, size, "%s", xdg);
        return length >= 0 && static_cast<size_t>(length) < size;
    }
    const char *home = getenv("HOME");
    if (!absolute(home)) {
        const struct passwd *user = getpwuid(getuid());
        if (user == nullptr || !absolute(user->pw_dir))
            return false;
        home = user->pw_dir;
    }
    return join(out, size, home, ".local/share");
}

// Like mkdir -p, each directory made owner-only whatever the umask.
bool make_directories(char *path) {
    if (mkdir(path, 0700) == 0)
        return chmod(path, 0700) == 0;
    if (errno == EEXIST)
        return true;
    char *slash = strrchr(path, '/');
    if (errno != ENOENT || slash == nullptr || slash == path)
        return false;
    *slash = '\0';
    bool made = make_directories(path);
    *slash = '/';
    if (!made)
        return false;
    if (mkdir(path, 0700) == 0)
        return chmod(path, 0700) == 0;
    return errno == EEXIST;
}

// Creates the store file, owner-only whatever the umask, unless it exists.
// Neither the directory nor the file may be a symbolic link.
bool make_store_file(const char *dir) {
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return false;
    bool made = true;
    int fd = openat(dir_fd, kStoreFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        made = fchmod(fd, 0600) == 0;
        close(fd);
    } else if (errno != EEXIST) {
        made = false;
    }
    close(dir_fd);
    return made;
}

bool open_store(Access access, Store *store) {
    char home[PATH_MAX];
    char dir[PATH_MAX];
    if (!data_home(home, sizeof home) || !join(dir, sizeof dir, home, kStoreDir))
        return false;
    if (access == kCreate && !make_directories(dir))
        return false;

    // Links above the store are the user's own; from here down none is
    // followed, which SQLite checks for the whole path it is given.
    char real_home[PATH_MAX];
    char file[PATH_MAX];
    if (realpath(home, real_home) == nullptr || !join(dir, sizeof dir, real_home, kStoreDir) ||
        !join(file, sizeof file, dir, kStoreFile))
        return false;
    if (access == kCreate && !make_store_file(dir))
        return false;

    // Never SQLITE_OPEN_CREATE: SQLite would make the file with the umask's mode.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file, &store->db, flags, nullptr) != SQLITE_OK)
        return false;
    return sqlite3_busy_timeout(store->db, kBusyTimeoutMs) == SQLITE_OK;
}

bool exec(const Store &store, const char *sql) {
    return sqlite3_exec(store.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool prepare(const Store &store, const char *sql, Statement *statement) {
    return sqlite3_prepare_v2(store.db, sql, -1, &statement->stmt, nullptr) == SQLITE_OK;
}

// Writers replace and remove secrets: overwrite the freed space, and make the
// commit durable, the journal's removal included.
bool begin_write(const Store &store) {
    return exec(store, "PRAGMA secure_delete = ON; PRAGMA synchronous = EXTRA; BEGIN IMMEDIATE");
}

// Tells whether the open file is this store. Must run inside a transaction,
// so that the answer holds for what follows.
StoreState store_state(const Store &store) {
    Statement check;
    if (!prepare(store,
                 "SELECT (SELECT count(*) FROM sqlite_schema), application_id, user_version"
                 " FROM pragma_application_id, pragma_user_version",
                 &check) ||
        sqlite3_step(check.stmt) != SQLITE_ROW)
        return kForeign;
    int64_t objects = sqlite3_column_int64(check.stmt, 0);
    int application_id = sqlite3_column_int(check.stmt, 1);
    int version = sqlite3_column_int(check.stmt, 2);
    if (objects == 0 && application_id == 0 && version == 0)
        return kEmpty;
    if (application_id == kCredstoreApplicationId && version == kCredstoreSchemaVersion)
        return kOurs;
    return kForeign;
}

bool set_up(const Store &store) {
    char pragmas[128];
    snprintf(pragmas, sizeof pragmas, "PRAGMA application_id = %d; PRAGMA user_version = %d",
             kCredstoreApplicationId, kCredstoreSchemaVersion);
    return exec(store, kCreateTable) && exec(store, pragmas);
}

// Binds text as a blob of exactly its bytes, empty included (never NULL).
bool bind_bytes(const Statement &statement, int index, const void *bytes, size_t size) {
    if (size == 0)
        return sqlite3_bind_zeroblob(statement.stmt, index, 0) == SQLITE_OK;
    return sqlite3_bind_blob64(statement.stmt, index, bytes, size, SQLITE_STATIC) == SQLITE_OK;
}

bool insert(const Store &store, const CREDENTIALA &credential) {
    Statement insert;
    if (!prepare(store,
                 "INSERT OR REPLACE INTO credentials(type, target, user_name, secret, last_written)"
                 " VALUES(?1, ?2, ?3, ?4, ?5)",
                 &insert))
        return false;
    const char *user = credential.UserName;
    bool bound = sqlite3_bind_int64(insert.stmt, 1, credential.Type) == SQLITE_OK &&
                 bind_bytes(insert, 2, credential.TargetName, strlen(credential.TargetName)) &&
                 (user == nullptr ? sqlite3_bind_null(insert.stmt, 3) == SQLITE_OK
                                  : bind_bytes(insert, 3, user, strlen(user))) &&
                 bind_bytes(insert, 4, credential.CredentialBlob, credential.CredentialBlobSize) &&
                 sqlite3_bind_int64(insert.stmt, 5, time(nullptr)) == SQLITE_OK;
    return bound && sqlite3_step(insert.stmt) == SQLITE_DONE;
}

// Copies the selected row into one block that CredFree releases: the record,
// then the target name, the user name and the secret.
CREDENTIALA *make_record(const Statement &row, const char *target, uint32_t type) {
    size_t target_size = strlen(target) + 1;
    bool has_user = sqlite3_column_type(row.stmt, 0) != SQLITE_NULL;
    const void *user = sqlite3_column_blob(row.stmt, 0);
    size_t user_size = has_user ? static_cast<size_t>(sqlite3_column_bytes(row.stmt, 0)) + 1 : 0;
    const void *secret = sqlite3_column_blob(row.stmt, 1);
    size_t secret_size = static_cast<size_t>(sqlite3_column_bytes(row.stmt, 1));
    if (secret_size > UINT32_MAX)
        return nullptr;

    char *block = static_cast<char *>(malloc(sizeof(CREDENTIALA) + target_size + user_size + secret_size));
    if (block == nullptr)
        return nullptr;
    CREDENTIALA *record = reinterpret_cast<CREDENTIALA *>(block);
    memset(record, 0, sizeof *record);
    char *next = block + sizeof *record;

    record->Type = type;
    record->TargetName = next;
    memcpy(next, target, target_size);
    next += target_size;

    uint64_t written = static_cast<uint64_t>(sqlite3_column_int64(row.stmt, 2));
    uint64_t stamp = kFiletimeUnixEpoch + written * kFiletimeTicksPerSecond;
    record->LastWritten.dwLowDateTime = static_cast<uint32_t>(stamp);
    record->LastWritten.dwHighDateTime = static_cast<uint32_t>(stamp >> 32);

    record->CredentialBlobSize = static_cast<uint32_t>(secret_size);
    record->Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (has_user) {
        record->UserName = next;
        if (user_size > 1)
            memcpy(next, user, user_size - 1);
        next[user_size - 1] = '\0';
        next += user_size;
    }
    record->CredentialBlob = reinterpret_cast<unsigned char *>(next);
    if (secret_size > 0)
        memcpy(next, secret, secret_size);
    return record;
}

}  // namespace

bool credstore_path(char *path, size_t size) {
    char home[PATH_MAX];
    char dir[PATH_MAX];
    return data_home(home, sizeof home) && join(dir, sizeof dir, home, kStoreDir) &&
           join(path, size, dir, kStoreFile);
}

int CredWriteA(CREDENTIALA *credential, uint32_t flags) {
    if (flags != 0 || credential == nullptr || credential->TargetName == nullptr ||
        credential->CredentialBlobSize > kMaxSecretSize ||
        (credential->CredentialBlobSize > 0 && credential->CredentialBlob == nullptr))
        return 0;

    Store store;
    if (!open_store(kCreate, &store) || !begin_write(store))
        return 0;
    StoreState state = store_state(store);
    bool written = state != kForeign && (state == kOurs || set_up(store)) && insert(store, *credential) &&
                   exec(store, "COMMIT");
    if (!written)
        exec(store, "ROLLBACK");
    return written;
}

int CredReadA(const char *target, uint32_t type, uint32_t flags, CREDENTIALA **credential) {
    if (target == nullptr || credential == nullptr || flags != 0)
        return 0;
    *credential = nullptr;

    Store store;
    Statement select;
    if (!open_store(kUseExisting, &store) || !exec(store, "BEGIN") || store_state(store) != kOurs ||
        !prepare(store,
                 "SELECT user_name, secret, last_written FROM credentials"
                 " WHERE type = ?1 AND target = ?2",
                 &select) ||
        sqlite3_bind_int64(select.stmt, 1, type) != SQLITE_OK || !bind_bytes(select, 2, target, strlen(target)) ||
        sqlite3_step(select.stmt) != SQLITE_ROW)
        return 0;
    *credential = make_record(select, target, type);
    return *credential != nullptr;
}

int CredDeleteA(const char *target, uint32_t type, uint32_t flags) {
    if (target == nullptr || flags != 0)
        return 0;

    Store store;
    Statement remove;
    if (!open_store(kUseExisting, &store) || !begin_write(store) || store_state(store) != kOurs ||
        !prepare(store, "DELETE FROM credentials WHERE type = ?1 AND target = ?2", &remove) ||
        sqlite3_bind_int64(remove.stmt, 1, type) != SQLITE_OK || !bind_bytes(remove, 2, target, strlen(target)) ||
        sqlite3_step(remove.stmt) != SQLITE_DONE)
        return 0;
    bool deleted = sqlite3_changes(store.db) > 0;
    return exec(store, "COMMIT") && deleted;
}

void CredFree(void *buffer) {
    CREDENTIALA *record = static_cast<CREDENTIALA *>(buffer);
    if (record == nullptr)
        return;
    // The secret should not linger in freed memory.
    if (record->CredentialBlobSize > 0)
        explicit_bzero(record->CredentialBlob, record->CredentialBlobSize);
    free(record);
}

int _read(int fd, void *buffer, unsigned count) {
    if (count > INT_MAX)
        count = INT_MAX;
    ssize_t got;
    do
        got = read(fd, buffer, count);
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int>(got);
}

int _write(int fd, const void *buffer, unsigned count) {
    // A reader that went away is a failed write to report, not a signal that
    // ends the run with a status that is no result code.
    static bool sigpipe_ignored = false;
    if (!sigpipe_ignored) {
        signal(SIGPIPE, SIG_IGN);
        sigpipe_ignored = true;
    }
    if (count > INT_MAX)
        count = INT_MAX;
    ssize_t put;
    do
        put = write(fd, buffer, count);
    while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : static_cast<int>(put);
}
