// Many processes run passcask at once against one store, as scripts that
// share a user's credentials do. Each process mixes ADD, GETP, GETN and RM on
// a few names that all of them use and on names of its own. Every value
// written carries its own checksum, so that a torn or mixed value shows; on
// its own names a process knows exactly what it must read back.

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"
#include "test_support.h"

namespace {

const int kProcesses = 8;
const int kRunsPerProcess = 120;
const int kSharedNames = 3;
const int kPrivateNames = 2;

// kOperations is both the number of operations and the array length for kWords and each Report
// counter.
enum Operation { kAdd, kGetSecret, kGetUser, kRemove, kOperations };
const char *const kWords[kOperations] = {"ADD", "GETP", "GETN", "RM"};

// 64-bit FNV-1a: XOR each byte into the hash, then multiply by the FNV prime.
uint64_t fnv1a(const std::string &bytes) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string hex(uint64_t value) {
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The value followed by the checksum of its bytes.
std::string sealed(const std::string &value) { return value + hex(fnv1a(value)); }

// The last 16 characters must be the hex checksum of everything before them. A value shorter than
// 16 characters, or one spliced from two writes, fails the check.
bool intact(const std::string &value) {
    return value.size() >= 16 && hex(fnv1a(value.substr(0, value.size() - 16))) == value.substr(value.size() - 16);
}

// What one process tells the test; plain bytes, sent up a pipe.
struct Report {
    int runs[kOperations];
    int succeeded[kOperations];
    int absent_shared[kOperations];  // 5 for a shared name that another process may have removed
    int failures;
    char first_failures[3000];
};

// Every failure is counted, but only as many descriptions as fit in first_failures are kept; once
// it is full, snprintf truncates and later text is dropped. This depends on the buffer starting
// zeroed.
void note_failure(Report *report, const std::string &what) {
    ++report->failures;
    size_t used = strlen(report->first_failures);
    snprintf(report->first_failures + used, sizeof report->first_failures - used, "%s\n", what.c_str());
}

struct Entry {
    bool present = false;
    std::string user, secret;
};

// Each process draws its operations from its own seed, so a given seed always produces the same
// sequence of calls. It keeps exact knowledge only of its own names, which no other process
// touches.
void run_process(int index, const std::string &binary, const std::string &data_home, uint32_t seed,
                 Report *report) {
    std::mt19937 random(seed);
    std::vector<Entry> own(kPrivateNames);
    for (int run = 0; run < kRunsPerProcess; ++run) {
        // The order of draws (operation, shared or own, slot, then size and bytes for ADD) fixes
        // the sequence for a seed.
        Operation operation = static_cast<Operation>(random() % kOperations);
        bool shared = random() % 2 == 0;
        int slot = static_cast<int>(random() % (shared ? kSharedNames : kPrivateNames));
        std::string name = shared ? "shared-" + std::to_string(slot)
                                  : "own-" + std::to_string(index) + "-" + std::to_string(slot);

        std::vector<std::string> arguments = {kWords[operation], name};
        std::string user, secret;
        if (operation == kAdd) {
            // Index and run number make every written value unique, so a value that shows up in
            // the wrong place can be traced back to its writer.
            std::string tag = std::to_string(index) + "." + std::to_string(run) + ".";
            user = sealed("u" + tag);
            // Binary bytes of any value, up to the longest secret.
            std::string body = "s" + tag;
            // Leaves room for the 16 checksum characters, so the sealed secret is at most 2560
            // bytes. For process 3, run 17, the body "s3.17." is 6 bytes, the size is 0 to 2538,
            // and the sealed maximum is 6 + 2538 + 16 = 2560.
            size_t size = random() % (2560 - 16 - body.size() + 1);
            for (size_t i = 0; i < size; ++i)
                body += static_cast<char>(random());
            secret = sealed(body);
            // Only ADD takes the user name as an argument; the secret goes to run_tool separately.
            arguments.push_back(user);
        }

        ToolRun result = run_tool(binary, data_home, arguments, secret);
        ++report->runs[operation];
        std::string what = std::string(kWords[operation]) + " " + name + ": status " +
                           std::to_string(result.status) + ", stderr \"" + result.error + "\"";

        // Shared names have no Entry, because any process may have changed them since this one
        // last looked.
        Entry *entry = shared ? nullptr : &own[slot];
        bool may_be_absent = shared || !entry->present;
        // Status 5, with exactly kStoreError on stderr and nothing on stdout, is how "not there"
        // looks. On an own name that this process knows is absent it is the right answer; on a
        // shared name it is counted apart.
        if (result.status == 5 && may_be_absent && operation != kAdd) {
            if (result.error != kStoreError || !result.output.empty())
                note_failure(report, what);
            else if (shared)
                ++report->absent_shared[operation];
            else
                ++report->succeeded[operation];  // nothing there, as this process knows
            continue;
        }
        if (result.status != 0 || !result.error.empty()) {
            note_failure(report, what);
            continue;
        }
        // The call succeeded on an own name this process holds as absent, so an entry appeared
        // that no other process should have written.
        if (!shared && !entry->present && operation != kAdd) {
            note_failure(report, what + ": found an entry that this process removed or never wrote");
            continue;
        }

        bool right = true;
        switch (operation) {
        case kAdd:
            right = result.output.empty();
            if (entry != nullptr)
                *entry = {true, user, secret};
            break;
        case kGetSecret:
            // A shared value may come from any process, so only its checksum can be checked; own
            // values must match exactly what this process last wrote.
            right = shared ? intact(result.output) : result.output == entry->secret;
            break;
        case kGetUser:
            right = shared ? intact(result.output) : result.output == entry->user;
            break;
        case kRemove:
            right = result.output.empty();
            if (entry != nullptr)
                entry->present = false;
            break;
        default:
            break;
        }
        if (!right) {
            note_failure(report, what + ": wrong value, " + std::to_string(result.output.size()) + " bytes");
            continue;
        }
        ++report->succeeded[operation];
    }
}

TEST(Concurrency, processesSharingOneStoreSeeWholeValuesAndTheirOwnWrites) {
    const std::string root = make_scratch_dir("passcask-concurrency");
    ASSERT_NE(root, "");
    const std::string data_home = root + "/data";
    const uint32_t seed = static_cast<uint32_t>(std::random_device()());
    RecordProperty("seed", std::to_string(seed));
    printf("seed %u\n", seed);

    std::vector<pid_t> children;
    std::vector<int> pipes;
    for (int i = 0; i < kProcesses; ++i) {
        int report_pipe[2];
        ASSERT_EQ(pipe(report_pipe), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report_pipe[0]);
            // Each child zeroes its Report before running, so the counters start at zero and
            // first_failures is an empty string.
            static Report report;
            memset(&report, 0, sizeof report);
            // Adding the index gives each child a different sequence, while the one printed seed
            // still reproduces the whole run.
            run_process(i, PASSCASK_BINARY, data_home, seed + static_cast<uint32_t>(i), &report);
            ssize_t sent = write(report_pipe[1], &report, sizeof report);
            _exit(sent == static_cast<ssize_t>(sizeof report) ? 0 : 1);
        }
        close(report_pipe[1]);
        children.push_back(child);
        pipes.push_back(report_pipe[0]);
    }

    Report total;
    memset(&total, 0, sizeof total);
    for (int i = 0; i < kProcesses; ++i) {
        Report report;
        size_t got = 0;
        // Reads until the whole Report has arrived or the pipe ends. A short read leaves got below
        // the full size, and the assertion reports that process.
        while (got < sizeof report) {
            ssize_t n = read(pipes[i], reinterpret_cast<char *>(&report) + got, sizeof report - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(pipes[i]);
        int status = 0;
        // Reaps the child only after its report has been read.
        waitpid(children[i], &status, 0);
        ASSERT_EQ(got, sizeof report) << "process " << i << " sent no report";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << i;
        for (int op = 0; op < kOperations; ++op) {
            total.runs[op] += report.runs[op];
            total.succeeded[op] += report.succeeded[op];
            total.absent_shared[op] += report.absent_shared[op];
        }
        total.failures += report.failures;
        EXPECT_EQ(report.failures, 0) << "process " << i << ":\n" << report.first_failures;
    }

    printf("%d processes x %d runs\n%-5s %6s %6s %14s\n", kProcesses, kRunsPerProcess, "word", "runs", "right",
           "shared absent");
    int runs = 0;
    for (int op = 0; op < kOperations; ++op) {
        printf("%-5s %6d %6d %14d\n", kWords[op], total.runs[op], total.succeeded[op], total.absent_shared[op]);
        runs += total.runs[op];
    }
    printf("failures %d\n", total.failures);
    // Every run must be counted exactly once: 8 processes × 120 runs = 960.
    EXPECT_EQ(runs, kProcesses * kRunsPerProcess);
    EXPECT_EQ(total.failures, 0);
    EXPECT_TRUE(remove_tree(root));
}

}  // namespace
