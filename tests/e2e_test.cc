// passcask run as a caller runs it: a separate process, arguments on the
// command line, the secret through standard input, the outcome in the exit
// status, standard output and standard error.
//
//   e2e_test [gtest flags] [--windows] [--restart-store=SHELL COMMAND]
//            [LAUNCH COMMAND...]
//
// With no launch command the tool built beside this test is run. With
// --windows the expectations of the Windows build hold: standard input,
// output and error in text mode, and a store that folds the case of names
// and may refuse very long ones. --restart-store names a command that stops
// and starts again whatever serves the store, for the test that entries
// outlive it.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::vector<std::string> launch_command;
bool windows = false;
std::string restart_store;

// What a caller sees of the text that the tool writes: on Windows each LF
// goes out as CR LF.
std::string as_written(const std::string &text) {
    if (!windows)
        return text;
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

enum class Input {
    kBytes,         // the bytes, then the end of the input
    kBytesLeftOpen, // the bytes, with the writing end kept open during the run
    kClosed,
};

enum class Output {
    kCaptured,
    kFull,        // /dev/full
    kClosed,
    kBrokenPipe,  // a pipe whose reader has gone
};

struct Call {
    Call(std::vector<std::string> arguments, std::string input = "", Input in = Input::kBytes,
         Output out = Output::kCaptured)
        : arguments(std::move(arguments)), input(std::move(input)), in(in), out(out) {}

    std::vector<std::string> arguments;
    std::string input;
    Input in;
    Output out;
    bool error_closed = false;
    mode_t umask_value = 022;
};

struct Outcome {
    int status = -1;      // the exit status, or 128 + the signal
    std::string output;
    std::string error;
    std::string unread;   // what the tool left of its input
};

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    return out << "status " << outcome.status << ", stderr \"" << outcome.error << "\"";
}

class Passcask : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch_dir("passcask-e2e");
        ASSERT_NE(root_, "");
        data_home_ = root_ + "/data";
        store_file_ = data_home_ + "/passcask/credentials.db";
        // Names unique to this run, for stores shared between runs.
        prefix_ = "e2e-" + std::to_string(getpid()) + "-" + root_.substr(root_.size() - 6) + "-";
    }

    void TearDown() override {
        for (const std::string &name : added_)
            run({{"RM", name}});
        EXPECT_TRUE(remove_tree(root_));
    }

    std::string name(const std::string &base) const { return prefix_ + base; }

    Outcome run(const Call &call);

    Outcome add(const std::string &application, const std::string &user, const std::string &secret) {
        added_.push_back(application);
        return run({{"ADD", application, user}, secret});
    }

    Outcome get(const char *word, const std::string &application) { return run({{word, application}}); }

    std::string root_, data_home_, store_file_, prefix_;
    std::vector<std::string> added_;
};

Outcome Passcask::run(const Call &call) {
    Outcome outcome;
    const std::string output_path = root_ + "/stdout";
    const std::string error_path = root_ + "/stderr";

    int input[2];
    if (pipe(input) != 0)
        return outcome;
    // The pipe holds far more than any input here: all of it goes in first.
    if (!call.input.empty() && write(input[1], call.input.data(), call.input.size()) < 0)
        return outcome;
    if (call.in != Input::kBytesLeftOpen) {
        close(input[1]);
        input[1] = -1;
    }

    int broken[2] = {-1, -1};
    if (call.out == Output::kBrokenPipe) {
        if (pipe(broken) != 0)
            return outcome;
        close(broken[0]);
    }

    pid_t child = fork();
    if (child == 0) {
        // Everything is opened before any of 0 to 2 is closed, so that
        // nothing lands there by accident.
        int error = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = -1;
        switch (call.out) {
        case Output::kCaptured:
            out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case Output::kFull:
            out = open("/dev/full", O_WRONLY);
            break;
        case Output::kBrokenPipe:
            out = broken[1];
            break;
        case Output::kClosed:
            break;
        }
        if (call.in == Input::kClosed)
            close(0);
        else
            dup2(input[0], 0);
        if (out >= 0)
            dup2(out, 1);
        else
            close(1);
        if (call.error_closed)
            close(2);
        else
            dup2(error, 2);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        // Where the tests leave files that a name could match as a pattern.
        if (chdir(root_.c_str()) != 0)
            _exit(127);
        setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        umask(call.umask_value);
        signal(SIGPIPE, SIG_DFL);

        std::vector<std::string> command = launch_command;
        command.insert(command.end(), call.arguments.begin(), call.arguments.end());
        std::vector<char *> argv;
        for (std::string &argument : command)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    if (broken[1] >= 0)
        close(broken[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    fcntl(input[0], F_SETFL, O_NONBLOCK);
    char rest[4096];
    ssize_t got;
    while ((got = read(input[0], rest, sizeof rest)) > 0)
        outcome.unread.append(rest, static_cast<size_t>(got));
    close(input[0]);
    if (input[1] >= 0)
        close(input[1]);
    outcome.output = read_file(output_path);
    outcome.error = read_file(error_path);
    unlink(output_path.c_str());
    unlink(error_path.c_str());
    return outcome;
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    int status;
    const char *error;
};

void PrintTo(const ArgumentCase &row, std::ostream *out) {
    for (const std::string &argument : row.arguments)
        *out << '[' << argument << ']';
}

class Arguments : public Passcask, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, refusedBeforeInputOrStore) {
    Outcome outcome = run({GetParam().arguments, "secret"});

    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_EQ(outcome.error, as_written(GetParam().error));
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.unread, "secret");
    EXPECT_EQ(run({{"GETP", "app"}}).status, 5) << "nothing was stored";
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments,
                         ::testing::Values(ArgumentCase{{}, 3, kUsage},
                                           ArgumentCase{{"ADD", "app"}, 3, kUsage},
                                           ArgumentCase{{"ADD", "app", "user", "more"}, 3, kUsage},
                                           ArgumentCase{{"GETP"}, 3, kUsage},
                                           ArgumentCase{{"GETN", "app", "more"}, 3, kUsage},
                                           ArgumentCase{{"RM", "app", "more"}, 3, kUsage},
                                           ArgumentCase{{"LIST"}, 3, kUsage},
                                           ArgumentCase{{"LIST", "app"}, 2, kUnknown},
                                           ArgumentCase{{"LIST", "app", "user"}, 3, kUsage},
                                           ArgumentCase{{"add", "app"}, 2, kUnknown},
                                           ArgumentCase{{"add", "app", "user"}, 3, kUsage},
                                           ArgumentCase{{"Getp", "app"}, 2, kUnknown},
                                           ArgumentCase{{"GETPW", "app"}, 2, kUnknown}));

struct SecretCase {
    const char *name;
    std::string secret;
    std::string fetched_on_windows;  // after text mode on the way in and out
};

void PrintTo(const SecretCase &row, std::ostream *out) { *out << row.name; }

class Secrets : public Passcask, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(Secrets, roundTripByteForByte) {
    const std::string application = name("round-trip");
    Outcome added = add(application, "alice", GetParam().secret);
    ASSERT_EQ(added.status, 0) << added;
    EXPECT_EQ(added.output, "");
    EXPECT_EQ(added.error, "");

    Outcome secret = get("GETP", application);
    EXPECT_EQ(secret.status, 0) << secret;
    EXPECT_EQ(secret.output, windows ? GetParam().fetched_on_windows : GetParam().secret);
    EXPECT_EQ(secret.error, "");

    Outcome user = get("GETN", application);
    EXPECT_EQ(user.status, 0) << user;
    EXPECT_EQ(user.output, "alice");
}

std::string every_byte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Secrets,
    ::testing::Values(SecretCase{"plain", "hunter2", "hunter2"},
                      SecretCase{"empty", "", ""},
                      SecretCase{"nulBytes", std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
                      // Windows reads CR LF as LF, and writes LF as CR LF.
                      SecretCase{"crlf", "line\r\nnext\r\n", "line\r\nnext\r\n"},
                      SecretCase{"trailingLineFeed", "secret\n", "secret\r\n"},
                      // Windows ends the input at a Ctrl-Z.
                      SecretCase{"ctrlZ", "before\x1a" "after", "before"},
                      SecretCase{"longest", std::string(2560, 's'), std::string(2560, 's')},
                      // Input ends at the first Ctrl-Z (26); the LF (10) goes
                      // out as CR LF, the CR (13) without an LF stays as it is.
                      SecretCase{"everyByte", every_byte() + every_byte(),
                                 every_byte().substr(0, 10) + "\r\n" + every_byte().substr(11, 15)}),
    [](const ::testing::TestParamInfo<SecretCase> &info) { return std::string(info.param.name); });

TEST_F(Passcask, tooLongSecretIsRefusedAndNothingStored) {
    const std::string fresh = name("fresh");
    const std::string kept = name("kept");
    ASSERT_EQ(add(kept, "alice", "old").status, 0);

    for (size_t size : {2561, 5000}) {
        for (const std::string &application : {fresh, kept}) {
            Outcome outcome = add(application, "bob", std::string(size, 'x'));
            EXPECT_EQ(outcome.status, 4) << size;
            EXPECT_EQ(outcome.error, as_written(kTooLong));
            EXPECT_EQ(outcome.unread.size(), size - 2561) << "read once, and no further";
        }
    }
    EXPECT_EQ(get("GETP", fresh).status, 5);
    EXPECT_EQ(get("GETP", kept).output, "old");
    EXPECT_EQ(get("GETN", kept).output, "alice");
}

TEST_F(Passcask, lineEndReadCountsAsOneByteOnlyOnWindows) {
    const std::string application = name("app");
    // 2561 bytes as written, 2560 once the CR LF is read as LF.
    Outcome outcome = add(application, "alice", std::string(2559, 's') + "\r\n");
    if (!windows) {
        EXPECT_EQ(outcome.status, 4);
        EXPECT_EQ(get("GETP", application).status, 5);
        return;
    }
    ASSERT_EQ(outcome.status, 0) << outcome;
    EXPECT_EQ(get("GETP", application).output, std::string(2559, 's') + "\r\n");
}

TEST_F(Passcask, secondAddReplacesSecretAndUser) {
    const std::string application = name("app");
    ASSERT_EQ(add(application, "alice", "first").status, 0);
    ASSERT_EQ(add(application, "bob", "second").status, 0);

    EXPECT_EQ(get("GETP", application).output, "second");
    EXPECT_EQ(get("GETN", application).output, "bob");
}

TEST_F(Passcask, removedEntryIsGone) {
    const std::string application = name("app");
    const std::string other = name("other");
    ASSERT_EQ(add(application, "alice", "secret").status, 0);
    ASSERT_EQ(add(other, "bob", "kept").status, 0);

    Outcome removed = get("RM", application);
    EXPECT_EQ(removed.status, 0) << removed;
    EXPECT_EQ(removed.output, "");
    EXPECT_EQ(removed.error, "");
    for (const char *word : {"GETP", "GETN", "RM"}) {
        Outcome outcome = get(word, application);
        EXPECT_EQ(outcome.status, 5) << word;
        EXPECT_EQ(outcome.error, as_written(kStoreError)) << word;
        EXPECT_EQ(outcome.output, "") << word;
    }
    EXPECT_EQ(get("GETP", other).output, "kept");
}

TEST_F(Passcask, namesReachTheStoreAsGiven) {
    // Each would match others if expanded as a pattern or split as a path,
    // and the runs' working directory holds files that the patterns match.
    const std::vector<std::string> names = {name("*"),          name("a?c"),      name("abc"),
                                            name("with space"), name("dir/file"), name("dir\\file"),
                                            name("file")};
    write_file(root_ + "/" + name("abc"), "");
    write_file(root_ + "/" + name("file"), "");
    for (const std::string &application : names)
        ASSERT_EQ(add(application, "user " + application, "secret " + application).status, 0) << application;
    for (const std::string &application : names) {
        EXPECT_EQ(get("GETP", application).output, "secret " + application);
        EXPECT_EQ(get("GETN", application).output, "user " + application);
    }
}

TEST_F(Passcask, namesDifferingInCaseAreOneEntryOnlyOnWindows) {
    ASSERT_EQ(add(name("Mail"), "upper", "upper").status, 0);
    ASSERT_EQ(add(name("mail"), "lower", "lower").status, 0);

    EXPECT_EQ(get("GETP", name("Mail")).output, windows ? "lower" : "upper");
    EXPECT_EQ(get("GETP", name("mail")).output, "lower");
}

// The Windows store may refuse a long name, but never keeps it cut short.
TEST_F(Passcask, longNameIsStoredWholeOrRefusedOnlyOnWindows) {
    for (size_t size : {200, 300, 5000}) {
        const std::string application = name(std::string(size, 'n'));
        Outcome added = add(application, "alice", "secret");
        if (added.status == 5 && windows) {
            EXPECT_EQ(added.error, as_written(kStoreError));
            EXPECT_EQ(get("GETP", application).status, 5) << size;
            EXPECT_EQ(get("GETP", application.substr(0, size / 2)).status, 5) << size;
            continue;
        }
        ASSERT_EQ(added.status, 0) << size << ": " << added;
        EXPECT_EQ(get("GETP", application).output, "secret") << size;
        EXPECT_EQ(get("GETP", application.substr(0, size / 2)).status, 5) << size;
    }
}

TEST_F(Passcask, singleReadTakesWhatTheCallerWroteWithoutWaitingForTheEnd) {
    const std::string application = name("app");
    added_.push_back(application);
    Outcome outcome = run({{"ADD", application, "alice"}, "typed\n", Input::kBytesLeftOpen});
    ASSERT_EQ(outcome.status, 0) << outcome;
    EXPECT_EQ(get("GETP", application).output, as_written("typed\n"));
}

TEST_F(Passcask, closedStandardInputIsResultSeven) {
    const std::string application = name("app");
    Outcome outcome = run({{"ADD", application, "alice"}, "", Input::kClosed});
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(outcome.error, as_written(kInputError));
    EXPECT_EQ(get("GETP", application).status, 5);
}

TEST_F(Passcask, unusableOutputIsResultSix) {
    const std::string application = name("app");
    ASSERT_EQ(add(application, "alice", "secret").status, 0);

    for (Output out : {Output::kFull, Output::kClosed, Output::kBrokenPipe}) {
        for (const char *word : {"GETP", "GETN"}) {
            Outcome outcome = run({{word, application}, "", Input::kBytes, out});
            EXPECT_EQ(outcome.status, 6) << word << " output " << static_cast<int>(out);
            EXPECT_EQ(outcome.error, as_written(kOutputError));
        }
    }
    EXPECT_EQ(get("GETP", application).output, "secret");
}

TEST_F(Passcask, closedStandardErrorLeavesTheStatus) {
    Call call{{"GETP", name("absent")}};
    call.error_closed = true;
    EXPECT_EQ(run(call).status, 5);
    call.arguments = {"GETP"};
    EXPECT_EQ(run(call).status, 3);
}

// Entries live in the store, not in whatever serves it: they outlast a
// restart of it, as they outlast the user's logon.
TEST_F(Passcask, entryOutlivesARestartOfTheStore) {
    if (restart_store.empty())
        GTEST_SKIP() << "no --restart-store command: nothing serves the store between runs";
    const std::string application = name("app");
    ASSERT_EQ(add(application, "alice", "secret").status, 0);

    // The command's processes must not keep this test's output open.
    const std::string command = "(" + restart_store + ") </dev/null >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << restart_store;

    EXPECT_EQ(get("GETP", application).output, "secret");
    EXPECT_EQ(get("GETN", application).output, "alice");
}

// The rest concerns the store file that the POSIX build keeps.
class PosixStore : public Passcask {
protected:
    void SetUp() override {
        if (windows)
            GTEST_SKIP() << "the Windows build keeps no store file";
        Passcask::SetUp();
    }
};

TEST_F(PosixStore, readsCreateNothing) {
    for (const char *word : {"GETP", "GETN", "RM"})
        EXPECT_EQ(get(word, "app").status, 5) << word;
    struct stat status;
    EXPECT_NE(lstat(data_home_.c_str(), &status), 0);
}

TEST_F(PosixStore, firstAddMakesTheStoreOwnerOnlyWhateverTheUmask) {
    Call call{{"ADD", "app", "alice"}, "secret"};
    call.umask_value = 0;
    ASSERT_EQ(run(call).status, 0);

    struct stat status;
    ASSERT_EQ(stat((data_home_ + "/passcask").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(store_file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(PosixStore, unusableLocationIsResultFive) {
    write_file(root_ + "/a-file", "");
    data_home_ = root_ + "/a-file/data";

    EXPECT_EQ(run({{"ADD", "app", "alice"}, "secret"}).status, 5);
    for (const char *word : {"GETP", "GETN", "RM"}) {
        Outcome outcome = get(word, "app");
        EXPECT_EQ(outcome.status, 5) << word;
        EXPECT_EQ(outcome.error, kStoreError);
    }
}

TEST_F(PosixStore, damagedStoreIsResultFiveAndLeftAsItWas) {
    ASSERT_EQ(add("app", "alice", "secret").status, 0);
    std::string damaged = read_file(store_file_);
    for (size_t i = 0; i < 100; ++i)
        damaged[i] = static_cast<char>(i * 7);
    write_file(store_file_, damaged);

    EXPECT_EQ(run({{"ADD", "app", "bob"}, "other"}).status, 5);
    for (const char *word : {"GETP", "GETN", "RM"})
        EXPECT_EQ(get(word, "app").status, 5) << word;
    EXPECT_EQ(read_file(store_file_), damaged);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--windows") == 0)
            windows = true;
        else if (strncmp(argv[i], "--restart-store=", 16) == 0)
            restart_store = argv[i] + 16;
        else
            launch_command.push_back(argv[i]);
    }
    if (launch_command.empty())
        launch_command.push_back(PASSCASK_BINARY);
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
