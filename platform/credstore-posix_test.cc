// The POSIX credential store, called as the tool calls it, in a scratch
// data directory.

#include "credstore.h"
#include "credstore-posix.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include <sqlite3.h>

namespace {

// Uses lstat so that a symbolic link counts as present even when it leads nowhere, and the link
// itself is what is tested, never its target.
bool exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Keeps only the permission bits, setuid, setgid and sticky included, so that 0700 and 0600
// compare directly with the file type stripped.
mode_t mode_of(const std::string &path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Opens or creates the file as SQLite and runs every statement in `sql`; the helpers below use it
// to build files that the store must refuse.
void run_sql(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each test gets a fresh scratch root with XDG_DATA_HOME pointed at root/data, so the store
// resolves to data/passcask/credentials.db. None of these directories exist yet, which the
// creation and permission tests rely on.
class Credstore : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch_dir("credstore-test");
        ASSERT_NE(root_, "");
        data_ = root_ + "/data";
        dir_ = data_ + "/passcask";
        file_ = dir_ + "/credentials.db";
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }

    void TearDown() override {
        EXPECT_TRUE(remove_tree(root_));
    }

    // Builds the record the way the tool does. The memset leaves Comment, Attributes, TargetAlias
    // and Flags at zero, and the const_casts are needed only because the record's fields are
    // non-const; the store is expected to copy the name, user and secret. Returns whether
    // CredWriteA reported success.
    static bool add(const char *target, const char *user, const std::string &secret) {
        CREDENTIALA record;
        memset(&record, 0, sizeof record);
        record.Type = CRED_TYPE_GENERIC;
        record.TargetName = const_cast<char *>(target);
        record.UserName = const_cast<char *>(user);
        record.CredentialBlobSize = static_cast<uint32_t>(secret.size());
        record.CredentialBlob = reinterpret_cast<unsigned char *>(const_cast<char *>(secret.data()));
        record.Persist = CRED_PERSIST_LOCAL_MACHINE;
        return CredWriteA(&record, 0) != 0;
    }

    // The stored secret, or "<none>" where the read fails.
    static std::string secret_of(const char *target) {
        // A failed read must also leave the out pointer null. A successful one is copied with its
        // explicit length, so NULs inside the secret survive, and only then released with
        // CredFree.
        CREDENTIALA *record = nullptr;
        if (!CredReadA(target, CRED_TYPE_GENERIC, 0, &record)) {
            EXPECT_EQ(record, nullptr);
            return "<none>";
        }
        std::string secret(reinterpret_cast<char *>(record->CredentialBlob), record->CredentialBlobSize);
        CredFree(record);
        return secret;
    }

    std::string root_, data_, dir_, file_;
};

// The secret holds a NUL, CR and LF, so any text-mode or C-string handling in the store would
// shorten or alter it.
TEST_F(Credstore, readGivesBackTheWholeRecord) {
    time_t before = time(nullptr);
    ASSERT_TRUE(add("mail", "alice", std::string("s\0e\r\n", 5)));

    CREDENTIALA *record = nullptr;
    ASSERT_TRUE(CredReadA("mail", CRED_TYPE_GENERIC, 0, &record));
    EXPECT_EQ(record->Type, 1u);
    EXPECT_STREQ(record->TargetName, "mail");
    EXPECT_STREQ(record->UserName, "alice");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record->CredentialBlob), record->CredentialBlobSize),
              std::string("s\0e\r\n", 5));
    EXPECT_EQ(record->Persist, 2u);
    // LastWritten counts 100-nanosecond steps since 1601. Dividing by 10,000,000 gives seconds,
    // and subtracting 11644473600 moves them to the Unix epoch; a stamp of 116444736000000000
    // gives 11644473600 seconds and so Unix time 0. The result must lie between the clock readings
    // taken before and after the write.
    uint64_t stamp = (uint64_t(record->LastWritten.dwHighDateTime) << 32) | record->LastWritten.dwLowDateTime;
    uint64_t unix_time = stamp / 10000000 - 11644473600ULL;
    EXPECT_GE(unix_time, uint64_t(before));
    EXPECT_LE(unix_time, uint64_t(time(nullptr)));
    CredFree(record);
}

// Writing an existing name replaces the whole record, the user name as well as the secret.
TEST_F(Credstore, writeReplacesTheEntryOfTheSameName) {
    ASSERT_TRUE(add("mail", "alice", "first"));
    ASSERT_TRUE(add("mail", "bob", "second"));
    EXPECT_EQ(secret_of("mail"), "second");

    CREDENTIALA *record = nullptr;
    ASSERT_TRUE(CredReadA("mail", CRED_TYPE_GENERIC, 0, &record));
    EXPECT_STREQ(record->UserName, "bob");
    CredFree(record);
}

TEST_F(Credstore, namesAreKeysByteForByte) {
    // Names that differ only in case, surrounding spaces, length, wildcard characters or a slash
    // must each be a separate key, as must the empty name. No matching or normalising is allowed
    // in the lookup.
    const char *names[] = {"app", "App", "app ", " app", "ap", "a*", "a?", "a/b", ""};
    for (const char *name : names)
        ASSERT_TRUE(add(name, "user", std::string("for ") + name)) << name;
    for (const char *name : names)
        EXPECT_EQ(secret_of(name), std::string("for ") + name) << name;
}

// A null user name must come back null, while an empty one comes back as an empty string; an empty
// secret is stored with size 0.
TEST_F(Credstore, userNameMayBeAbsentOrEmpty) {
    ASSERT_TRUE(add("absent", nullptr, "s"));
    ASSERT_TRUE(add("empty", "", ""));

    CREDENTIALA *record = nullptr;
    ASSERT_TRUE(CredReadA("absent", CRED_TYPE_GENERIC, 0, &record));
    EXPECT_EQ(record->UserName, nullptr);
    CredFree(record);
    ASSERT_TRUE(CredReadA("empty", CRED_TYPE_GENERIC, 0, &record));
    ASSERT_NE(record->UserName, nullptr);
    EXPECT_STREQ(record->UserName, "");
    EXPECT_EQ(record->CredentialBlobSize, 0u);
    CredFree(record);
}

// 2560 bytes is the largest secret the store accepts. One byte more fails, and the refused write
// must leave the earlier value untouched.
TEST_F(Credstore, secretsOverTheLimitAreRefused) {
    EXPECT_TRUE(add("app", "user", std::string(2560, 'x')));
    EXPECT_EQ(secret_of("app"), std::string(2560, 'x'));
    EXPECT_FALSE(add("app", "user", std::string(2561, 'y')));
    EXPECT_EQ(secret_of("app"), std::string(2560, 'x'));
}

TEST_F(Credstore, deleteRemovesOneEntryAndFailsWhereThereIsNone) {
    ASSERT_TRUE(add("one", "u", "1"));
    ASSERT_TRUE(add("two", "u", "2"));

    EXPECT_TRUE(CredDeleteA("one", CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(secret_of("one"), "<none>");
    EXPECT_EQ(secret_of("two"), "2");
    EXPECT_FALSE(CredDeleteA("one", CRED_TYPE_GENERIC, 0));
}

// Both the replaced and the deleted secret must be gone from the bytes of the file itself, and no
// rollback journal or WAL file may remain beside it.
TEST_F(Credstore, replacedAndRemovedSecretsDoNotStayInTheFile) {
    ASSERT_TRUE(add("app", "user", "first-secret-0123456789"));
    ASSERT_TRUE(add("app", "user", "second-secret-9876543210"));
    EXPECT_EQ(read_file(file_).find("first-secret-0123456789"), std::string::npos);
    EXPECT_NE(read_file(file_).find("second-secret-9876543210"), std::string::npos);

    ASSERT_TRUE(CredDeleteA("app", CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(read_file(file_).find("second-secret-9876543210"), std::string::npos);
    EXPECT_FALSE(exists(file_ + "-journal"));
    EXPECT_FALSE(exists(file_ + "-wal"));
}

// With no data directory, reads and deletes fail without creating anything. With the store's
// directory present but no file, a read still creates no file.
TEST_F(Credstore, readsAndDeletesCreateNothing) {
    EXPECT_EQ(secret_of("app"), "<none>");
    EXPECT_FALSE(CredDeleteA("app", CRED_TYPE_GENERIC, 0));
    EXPECT_FALSE(exists(data_));

    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    EXPECT_EQ(secret_of("app"), "<none>");
    EXPECT_FALSE(exists(file_));
}

// The location sits two levels below a data directory that does not exist yet, and umask 0 means
// any 0700 or 0600 has to come from the store setting it itself. The umask is restored before the
// ASSERT, so a failure cannot leave it at 0 for later tests.
TEST_F(Credstore, firstWriteMakesOwnerOnlyDirectoriesAndFileWhateverTheUmask) {
    setenv("XDG_DATA_HOME", (data_ + "/deeper/still").c_str(), 1);
    mode_t saved = umask(0);
    bool added = add("app", "user", "secret");
    umask(saved);
    ASSERT_TRUE(added);

    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(data_ + "/deeper/still"), 0700u);
    EXPECT_EQ(mode_of(data_ + "/deeper/still/passcask"), 0700u);
    EXPECT_EQ(mode_of(data_ + "/deeper/still/passcask/credentials.db"), 0600u);
}

TEST_F(Credstore, createdStoreIsMarkedAsThisStore) {
    ASSERT_TRUE(add("app", "user", "secret"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT application_id, user_version, journal_mode,"
                                 " (SELECT count(*) FROM credentials)"
                                 " FROM pragma_application_id, pragma_user_version, pragma_journal_mode",
                                 -1, &check, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(check, 0), kCredstoreApplicationId);
    EXPECT_EQ(sqlite3_column_int(check, 1), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 2)), "delete");
    EXPECT_EQ(sqlite3_column_int(check, 3), 1);
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// A zero-length file is treated as a store never set up: a read finds nothing, and the first write
// creates the schema inside it.
TEST_F(Credstore, emptyFileLeftByAnInterruptedFirstWriteIsSetUp) {
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    write_file(file_, "");

    EXPECT_EQ(secret_of("app"), "<none>");
    ASSERT_TRUE(add("app", "user", "secret"));
    EXPECT_EQ(secret_of("app"), "secret");
}

struct ForeignFile {
    const char *name;
    std::function<void(const std::string &path)> make;
};

// Lets gtest print a parameter by its name instead of dumping the bytes of the struct and its
// std::function.
void PrintTo(const ForeignFile &row, std::ostream *out) { *out << row.name; }

class NotThisStore : public Credstore, public ::testing::WithParamInterface<ForeignFile> {};

// For every foreign or damaged file, each of the three calls fails and the file stays the same
// byte for byte, with no journal left behind.
TEST_P(NotThisStore, failsEveryCallAndStaysAsItWas) {
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    GetParam().make(file_);
    const std::string before = read_file(file_);

    EXPECT_FALSE(add("app", "user", "secret"));
    EXPECT_EQ(secret_of("app"), "<none>");
    EXPECT_FALSE(CredDeleteA("app", CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(read_file(file_), before);
    EXPECT_FALSE(exists(file_ + "-journal"));
}

// A store of this program's, with an entry "app", for damaging.
void make_store(const std::string &path) {
    // 1885563697 is kCredstoreApplicationId (0x70636b31) in decimal, and user_version 1 matches
    // kCredstoreSchemaVersion, so until damaged this file passes every mark the store checks.
    run_sql(path,
            "CREATE TABLE credentials(type INTEGER NOT NULL, target BLOB NOT NULL, user_name BLOB,"
            " secret BLOB NOT NULL, last_written INTEGER NOT NULL, PRIMARY KEY (type, target)) WITHOUT ROWID;"
            "INSERT INTO credentials VALUES(1, CAST('app' AS BLOB), CAST('user' AS BLOB), CAST('s' AS BLOB), 0);"
            "PRAGMA application_id = 1885563697; PRAGMA user_version = 1;");
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotThisStore,
    ::testing::Values(
        ForeignFile{"text", [](const std::string &path) { write_file(path, "not a database\n"); }},
        ForeignFile{"otherApplication",
                    [](const std::string &path) {
                        // Right table name and version, but application_id 42 instead of this
                        // store's.
                        run_sql(path,
                                "CREATE TABLE credentials(type, target, user_name, secret, last_written);"
                                "PRAGMA application_id = 42; PRAGMA user_version = 1;");
                    }},
        ForeignFile{"unmarkedDatabase",
                    [](const std::string &path) { run_sql(path, "CREATE TABLE notes(text);"); }},
        ForeignFile{"otherVersion",
                    [](const std::string &path) {
                        // A real store whose only fault is user_version 2.
                        make_store(path);
                        run_sql(path, "PRAGMA user_version = 2;");
                    }},
        ForeignFile{"noTable",
                    [](const std::string &path) {
                        // Both marks are right, but there is no credentials table.
                        run_sql(path,
                                "CREATE TABLE other(x); PRAGMA application_id = 1885563697;"
                                " PRAGMA user_version = 1;");
                    }},
        ForeignFile{"truncated",
                    [](const std::string &path) {
                        make_store(path);
                        // Keeps just the first 1500 bytes of a valid store.
                        write_file(path, read_file(path).substr(0, 1500));
                    }},
        ForeignFile{"damagedHeader",
                    [](const std::string &path) {
                        make_store(path);
                        std::string bytes = read_file(path);
                        // Bytes 16 and 17 of an SQLite header hold the page size, big-endian, so
                        // this makes it read as 3.
                        bytes.replace(16, 2, "\x00\x03", 2);  // a page size that cannot be
                        write_file(path, bytes);
                    }}),
    [](const ::testing::TestParamInfo<ForeignFile> &info) { return std::string(info.param.name); });

// Damages everything past the first page of a real store while its header stays valid, so the
// corruption shows up only when entries are read.
TEST_F(Credstore, damagedEntriesPageIsAFailureNotACrash) {
    ASSERT_TRUE(add("app", "user", "secret"));
    std::string bytes = read_file(file_);
    // Bytes 4096 to 8191 must exist for the overwrite to land inside the file.
    ASSERT_GE(bytes.size(), 8192u);
    for (size_t i = 4096; i < 8192; ++i)
        bytes[i] = static_cast<char>(0xA5);
    write_file(file_, bytes);

    EXPECT_EQ(secret_of("app"), "<none>");
    // A write into a damaged store must fail too, not rebuild or overwrite it.
    EXPECT_FALSE(add("app", "user", "other"));
}

TEST_F(Credstore, symbolicLinksBelowTheDataDirectoryAreNotFollowed) {
    ASSERT_TRUE(add("app", "user", "secret"));
    const std::string elsewhere = root_ + "/elsewhere";
    // Moves the real store out of the store's path so that links can be put back in its place.
    ASSERT_EQ(rename(dir_.c_str(), elsewhere.c_str()), 0);

    // The store's directory a link to a real store.
    ASSERT_EQ(symlink(elsewhere.c_str(), dir_.c_str()), 0);
    EXPECT_EQ(secret_of("app"), "<none>");
    EXPECT_FALSE(add("app", "user", "other"));
    EXPECT_FALSE(CredDeleteA("app", CRED_TYPE_GENERIC, 0));

    // The store's file a link to a real store.
    ASSERT_EQ(unlink(dir_.c_str()), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(symlink((elsewhere + "/credentials.db").c_str(), file_.c_str()), 0);
    EXPECT_EQ(secret_of("app"), "<none>");
    EXPECT_FALSE(add("app", "user", "other"));
    EXPECT_FALSE(CredDeleteA("app", CRED_TYPE_GENERIC, 0));

    // Nothing reached the store that the links led to.
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    // Points the data directory at root, so the store resolves to root/passcask, the moved real
    // store, which must still hold the original secret.
    ASSERT_EQ(rename(elsewhere.c_str(), (root_ + "/passcask").c_str()), 0);
    EXPECT_EQ(secret_of("app"), "secret");
}

// Only links below the data directory are refused; a link at the data directory itself is
// followed.
TEST_F(Credstore, dataDirectoryMayItselfBeALink) {
    ASSERT_EQ(mkdir((root_ + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root_ + "/real").c_str(), data_.c_str()), 0);

    ASSERT_TRUE(add("app", "user", "secret"));
    EXPECT_EQ(secret_of("app"), "secret");
    EXPECT_TRUE(exists(root_ + "/real/passcask/credentials.db"));
}

// A regular file in the middle of the path makes the directories impossible to create. A data
// directory of PATH_MAX + 1 characters cannot produce a path that fits.
TEST_F(Credstore, unusableLocationIsAFailure) {
    write_file(root_ + "/file", "");
    setenv("XDG_DATA_HOME", (root_ + "/file/data").c_str(), 1);
    EXPECT_FALSE(add("app", "user", "secret"));
    EXPECT_EQ(secret_of("app"), "<none>");

    setenv("XDG_DATA_HOME", ("/" + std::string(PATH_MAX, 'x')).c_str(), 1);
    EXPECT_FALSE(add("app", "user", "secret"));
}

// Saves HOME and XDG_DATA_HOME and restores them after each test. A variable that was unset comes
// back as an empty string, which credstore_path treats like unset for XDG_DATA_HOME and as not
// absolute for HOME.
class Location : public ::testing::Test {
protected:
    void SetUp() override {
        saved_home_ = getenv("HOME") ? getenv("HOME") : "";
        saved_xdg_ = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    }
    void TearDown() override {
        setenv("HOME", saved_home_.c_str(), 1);
        setenv("XDG_DATA_HOME", saved_xdg_.c_str(), 1);
    }

    static std::string path() {
        char path[PATH_MAX];
        return credstore_path(path, sizeof path) ? path : "<none>";
    }

    std::string saved_home_, saved_xdg_;
};

TEST_F(Location, dataHomeThenHomeThenPasswordDatabase) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(path(), "/xdg/data/passcask/credentials.db");

    // An empty or relative XDG_DATA_HOME falls back to HOME, exactly as unsetting it does.
    for (const char *unusable : {"", "relative/data"}) {
        setenv("XDG_DATA_HOME", unusable, 1);
        EXPECT_EQ(path(), "/home/someone/.local/share/passcask/credentials.db") << unusable;
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(path(), "/home/someone/.local/share/passcask/credentials.db");

    // The expected home is read from the password database entry of the real user ID.
    const struct passwd *user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string from_database = std::string(user->pw_dir) + "/.local/share/passcask/credentials.db";
    unsetenv("HOME");
    EXPECT_EQ(path(), from_database);
    setenv("HOME", "relative", 1);
    EXPECT_EQ(path(), from_database);
}

// "/xdg/passcask/credentials.db" is 28 characters, 29 bytes with its NUL, so a 20-byte buffer must
// be refused.
TEST_F(Location, pathThatDoesNotFitIsRefused) {
    setenv("XDG_DATA_HOME", "/xdg", 1);
    char path[20];
    EXPECT_FALSE(credstore_path(path, sizeof path));
}

}  // namespace
