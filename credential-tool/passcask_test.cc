// The tool's logic run against the in-memory platform of fake_platform.cc.

#include "passcask.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

#include "fake_platform.h"

namespace {

// Runs the tool with these arguments after a program name that is not
// "passcask", so that a message naming the program by argv[0] shows.
int run(std::vector<std::string> arguments) {
    // The strings stay in `arguments` for the whole call, so argv's pointers into them remain
    // valid. argc counts the program name, so {"GETP", "app"} runs with argc 3.
    arguments.insert(arguments.begin(), "/opt/bin/other-name");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    // The trailing null matches a real argv but is not counted in argc.
    argv.push_back(nullptr);
    return passcask_main(static_cast<int>(arguments.size()), argv.data());
}

class Logic : public ::testing::Test {
protected:
    // Each case starts with an empty store, no input and all counters at zero.
    void SetUp() override { reset_fake(); }
    void TearDown() override {
        // Every record read is released, once.
        EXPECT_EQ(fake.records_out, 0);
        EXPECT_EQ(fake.bad_frees, 0);
        reset_fake();
    }
};

struct RefusedArguments {
    std::vector<std::string> arguments;
    int code;
    const char *message;
};

// Arguments are bracketed so that an empty word or one with a trailing space, such as "RM ", shows
// in the failure output.
void PrintTo(const RefusedArguments &row, std::ostream *out) {
    for (const std::string &argument : row.arguments)
        *out << '[' << argument << ']';
}

class Refused : public Logic, public ::testing::WithParamInterface<RefusedArguments> {};

TEST_P(Refused, touchesNeitherInputNorStore) {
    // A secret to read and an entry to find are present, so a refused command that went on anyway
    // would succeed and be caught.
    fake.input = "secret";
    fake.entries["app"] = {true, "user", "secret"};

    EXPECT_EQ(run(GetParam().arguments), GetParam().code);
    EXPECT_EQ(fake.error, GetParam().message);
    EXPECT_EQ(fake.error_writes, 1);
    EXPECT_EQ(fake.reads, 0);
    EXPECT_EQ(fake.store_calls, 0);
    EXPECT_EQ(fake.output_writes, 0);
}

// Code 3 is a wrong count and code 2 an unknown word. ADD needs argc 4, and every other word needs
// argc 3 before it is compared. So {"LIST", "app"} is unknown while {"LIST"} is a count error, and
// {"add", "app", "user"} has argc 4, which is not 3, so it gets the usage message even though
// "add" is no command.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Refused,
    ::testing::Values(RefusedArguments{{}, 3, kUsage},
                      RefusedArguments{{"ADD"}, 3, kUsage},
                      RefusedArguments{{"ADD", "app"}, 3, kUsage},
                      RefusedArguments{{"ADD", "app", "user", "extra"}, 3, kUsage},
                      RefusedArguments{{"GETP"}, 3, kUsage},
                      RefusedArguments{{"GETP", "app", "extra"}, 3, kUsage},
                      RefusedArguments{{"GETN", "app", "extra"}, 3, kUsage},
                      RefusedArguments{{"RM"}, 3, kUsage},
                      RefusedArguments{{"RM", "app", "extra"}, 3, kUsage},
                      // An unknown word is counted before it is compared.
                      RefusedArguments{{"LIST"}, 3, kUsage},
                      RefusedArguments{{"LIST", "app", "user"}, 3, kUsage},
                      RefusedArguments{{"LIST", "app"}, 2, kUnknown},
                      // Words match whole and case-sensitively.
                      RefusedArguments{{"add", "app"}, 2, kUnknown},
                      RefusedArguments{{"add", "app", "user"}, 3, kUsage},
                      RefusedArguments{{"getp", "app"}, 2, kUnknown},
                      RefusedArguments{{"GET", "app"}, 2, kUnknown},
                      RefusedArguments{{"GETPX", "app"}, 2, kUnknown},
                      RefusedArguments{{"ADDX", "app"}, 2, kUnknown},
                      RefusedArguments{{"ADDX", "app", "user"}, 3, kUsage},
                      RefusedArguments{{"AD", "app", "user"}, 3, kUsage},
                      RefusedArguments{{"RM ", "app"}, 2, kUnknown},
                      RefusedArguments{{"", "app"}, 2, kUnknown}));

TEST_F(Logic, addFillsTheRecordFieldByField) {
    // The zero byte, CR and LF check that the secret is stored by its length, unchanged.
    fake.input = std::string("p\0w\r\n", 5);
    std::vector<std::string> arguments = {"ADD", "mail", "alice"};

    EXPECT_EQ(run(arguments), 0);
    EXPECT_EQ(fake.error, "");
    EXPECT_EQ(fake.error_writes, 0);
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(fake.last_read_fd, 0);
    // The read asks for the whole buffer of 2561 bytes, one more than the longest secret.
    EXPECT_EQ(fake.last_read_size, 2561u);
    EXPECT_EQ(fake.store_calls, 1);
    EXPECT_EQ(fake.write_flags, 0u);

    const CREDENTIALA &record = fake.written;
    EXPECT_EQ(record.Flags, 0u);
    EXPECT_EQ(record.Type, 1u);
    EXPECT_EQ(fake.written_target, "mail");
    EXPECT_EQ(record.Comment, nullptr);
    // The tool leaves the time stamp at zero.
    EXPECT_EQ(record.LastWritten.dwLowDateTime, 0u);
    EXPECT_EQ(record.LastWritten.dwHighDateTime, 0u);
    EXPECT_EQ(record.CredentialBlobSize, 5u);
    EXPECT_EQ(fake.written_secret, std::string("p\0w\r\n", 5));
    EXPECT_EQ(record.Persist, 2u);
    EXPECT_EQ(record.AttributeCount, 0u);
    EXPECT_EQ(record.Attributes, nullptr);
    EXPECT_EQ(record.TargetAlias, nullptr);
    EXPECT_EQ(fake.written_user, "alice");
}

struct InputCase {
    const char *name;
    std::string input;
    bool read_fails;
    int code;
    const char *message;
    // Tells whether the one store call happens and the old secret is replaced by the input.
    bool stored;
};

void PrintTo(const InputCase &row, std::ostream *out) { *out << row.name; }

class Input : public Logic, public ::testing::WithParamInterface<InputCase> {};

TEST_P(Input, decidesWhatIsStored) {
    fake.input = GetParam().input;
    fake.read_fails = GetParam().read_fails;
    // With an old entry present, an input that is refused must leave "old" in place.
    fake.entries["app"] = {true, "old user", "old"};

    EXPECT_EQ(run({"ADD", "app", "user"}), GetParam().code);
    EXPECT_EQ(fake.error, GetParam().message);
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(fake.store_calls, GetParam().stored ? 1 : 0);
    EXPECT_EQ(fake.entries["app"].secret, GetParam().stored ? GetParam().input : "old");
}

// 2560 bytes is the longest accepted secret. Input of 2561 or 5000 bytes makes the single read
// return 2561, the full buffer, so the result is 4 and the store is not called. A failed read
// gives 7.
INSTANTIATE_TEST_SUITE_P(
    Add, Input,
    ::testing::Values(InputCase{"empty", "", false, 0, "", true},
                      InputCase{"longest", std::string(2560, 'x'), false, 0, "", true},
                      InputCase{"oneTooLong", std::string(2561, 'x'), false, 4, kTooLong, false},
                      InputCase{"farTooLong", std::string(5000, 'x'), false, 4, kTooLong, false},
                      InputCase{"readFails", "secret", true, 7, kInputError, false}),
    [](const ::testing::TestParamInfo<InputCase> &info) { return std::string(info.param.name); });

TEST_F(Logic, addReadsOnceAndStoresWhatThatReadGave) {
    fake.input = "first part|second part";
    // The read hands out only "first part", its first 10 bytes; the tool does not read again, so
    // that is the whole stored secret.
    fake.read_chunk = 10;

    EXPECT_EQ(run({"ADD", "app", "user"}), 0);
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(fake.entries["app"].secret, "first part");
}

TEST_F(Logic, addReplacesTheEntry) {
    // The old entry is replaced as a whole, user name included.
    fake.entries["app"] = {true, "old user", "old secret"};
    fake.input = "new secret";

    EXPECT_EQ(run({"ADD", "app", "new user"}), 0);
    EXPECT_EQ(fake.entries["app"].user, "new user");
    EXPECT_EQ(fake.entries["app"].secret, "new secret");
}

TEST_F(Logic, fetchesWriteTheValueAloneAndReleaseTheRecord) {
    // The zero byte and trailing newline must come out as stored, with nothing added, in a single
    // write since output is not chunked.
    fake.entries["app"] = {true, "alice", std::string("s\0e\r\ncret\n", 10)};

    EXPECT_EQ(run({"GETP", "app"}), 0);
    EXPECT_EQ(fake.output, std::string("s\0e\r\ncret\n", 10));
    EXPECT_EQ(fake.output_writes, 1);
    EXPECT_EQ(fake.frees, 1);

    // The output is cleared so that the second fetch is checked alone. `frees` is not reset, so
    // its 2 counts one release per fetch.
    fake.output.clear();
    EXPECT_EQ(run({"GETN", "app"}), 0);
    EXPECT_EQ(fake.output, "alice");
    EXPECT_EQ(fake.frees, 2);
    EXPECT_EQ(fake.error_writes, 0);
}

TEST_F(Logic, emptySecretIsWrittenAsNothing) {
    // An empty secret still makes one write of zero bytes, which the fake accepts, so the result
    // is 0 with nothing output.
    fake.entries["app"] = {true, "alice", ""};

    EXPECT_EQ(run({"GETP", "app"}), 0);
    EXPECT_EQ(fake.output, "");
    EXPECT_EQ(fake.frees, 1);
}

TEST_F(Logic, userNameAbsentFromTheEntryIsWrittenAsNothing) {
    // An entry with no user name reads back with a null UserName. The tool then writes nothing and
    // reports no error.
    fake.entries["app"] = {false, "", "secret"};

    EXPECT_EQ(run({"GETN", "app"}), 0);
    EXPECT_EQ(fake.output, "");
    EXPECT_EQ(fake.error, "");
    EXPECT_EQ(fake.frees, 1);
}

TEST_F(Logic, removeDeletesOnlyThatEntry) {
    fake.entries["app"] = {true, "alice", "one"};
    // A second entry checks that RM deletes only the named target.
    fake.entries["app2"] = {true, "bob", "two"};

    EXPECT_EQ(run({"RM", "app"}), 0);
    EXPECT_EQ(fake.entries.count("app"), 0u);
    EXPECT_EQ(fake.entries.count("app2"), 1u);
    EXPECT_EQ(fake.error, "");
}

struct StoreFailure {
    const char *name;
    std::vector<std::string> arguments;
    bool entry_exists;
    // `entry_exists` false with no refusal set covers a store that fails only because the entry is
    // absent.
    bool refuse_write, refuse_read, refuse_delete;
};

void PrintTo(const StoreFailure &row, std::ostream *out) { *out << row.name; }

class Store : public Logic, public ::testing::WithParamInterface<StoreFailure> {};

TEST_P(Store, refusalIsResultFiveWithNothingOutput) {
    if (GetParam().entry_exists)
        fake.entries["app"] = {true, "alice", "secret"};
    fake.refuse_write = GetParam().refuse_write;
    fake.refuse_read = GetParam().refuse_read;
    fake.refuse_delete = GetParam().refuse_delete;
    fake.input = "secret";

    EXPECT_EQ(run(GetParam().arguments), 5);
    EXPECT_EQ(fake.error, kStoreError);
    EXPECT_EQ(fake.error_writes, 1);
    EXPECT_EQ(fake.store_calls, 1);
    EXPECT_EQ(fake.output_writes, 0);
    // CredReadA failed and handed out no record, so CredFree is never called.
    EXPECT_EQ(fake.frees, 0);  // nothing was read, so nothing is released
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, Store,
    ::testing::Values(StoreFailure{"writeRefused", {"ADD", "app", "user"}, false, true, false, false},
                      StoreFailure{"readRefused", {"GETP", "app"}, true, false, true, false},
                      StoreFailure{"nameReadRefused", {"GETN", "app"}, true, false, true, false},
                      StoreFailure{"deleteRefused", {"RM", "app"}, true, false, false, true},
                      StoreFailure{"noSecret", {"GETP", "app"}, false, false, false, false},
                      StoreFailure{"noName", {"GETN", "app"}, false, false, false, false},
                      StoreFailure{"nothingToRemove", {"RM", "app"}, false, false, false, false}),
    [](const ::testing::TestParamInfo<StoreFailure> &info) { return std::string(info.param.name); });

TEST_F(Logic, failedOutputIsResultSixAndTheRecordIsStillReleased) {
    fake.entries["app"] = {true, "alice", "secret"};
    fake.output_fails = true;

    // Both fetches fail at output, yet each still frees its record, so `frees` ends at 2. The
    // error is cleared each pass because it accumulates.
    for (const char *word : {"GETP", "GETN"}) {
        fake.error.clear();
        EXPECT_EQ(run({word, "app"}), 6) << word;
        EXPECT_EQ(fake.error, kOutputError);
    }
    EXPECT_EQ(fake.frees, 2);
}

TEST_F(Logic, failedOutputOfAnEmptySecretIsStillNoticed) {
    // With an empty secret the output loop still makes one write, so the failing descriptor
    // returns -1 and is reported as 6.
    fake.entries["app"] = {true, "alice", ""};
    fake.output_fails = true;

    EXPECT_EQ(run({"GETP", "app"}), 6);
    EXPECT_EQ(fake.frees, 1);
}

TEST_F(Logic, shortWritesAreCompleted) {
    // Bytes 0 through 99, zero included, so that a misplaced or dropped chunk changes the output.
    std::string secret(100, '\0');
    for (size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<char>(i);
    fake.entries["app"] = {true, "alice", secret};
    // 100 bytes in chunks of 7 take 15 writes: 14 of 7 bytes and one of 2.
    fake.output_chunk = 7;

    EXPECT_EQ(run({"GETP", "app"}), 0);
    EXPECT_EQ(fake.output, secret);
    EXPECT_EQ(fake.output_writes, 15);
    EXPECT_EQ(fake.frees, 1);
}

TEST_F(Logic, writeThatPutsOutNothingIsAFailureNotALoop) {
    fake.entries["app"] = {true, "alice", "secret"};
    // The first write puts out 0 bytes with bytes still left, so output gives up after that one
    // write instead of retrying forever.
    fake.output_stalls = true;

    EXPECT_EQ(run({"GETP", "app"}), 6);
    EXPECT_EQ(fake.output_writes, 1);
    EXPECT_EQ(fake.frees, 1);
}

TEST_F(Logic, failingStandardErrorLeavesTheResult) {
    // The message write fails, yet the result codes of both runs are unchanged.
    fake.error_fails = true;

    EXPECT_EQ(run({"RM", "absent"}), 5);
    EXPECT_EQ(fake.error_writes, 1);
    EXPECT_EQ(run({"LIST", "app"}), 2);
}

TEST_F(Logic, namesReachTheStoreUnchanged) {
    // Wildcard characters, spaces, slashes, an empty name and a 40000-byte name each pass
    // unchanged as both target and user. The six names are distinct, so six entries remain.
    const std::string names[] = {"*", "a?b", "with space", "a/b\\c", "", std::string(40000, 'n')};
    for (const std::string &name : names) {
        fake.input = "s";
        EXPECT_EQ(run({"ADD", name, name}), 0);
        EXPECT_EQ(fake.written_target, name);
        EXPECT_EQ(fake.written_user, name);
    }
    EXPECT_EQ(fake.entries.size(), 6u);
}

}  // namespace
