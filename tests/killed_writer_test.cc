// A writer killed at any moment of its ADD leaves a sound store holding the
// entry whole: the value from before or the new one, never a mix, never a
// damaged file. The kills land at random moments across the time that an
// ADD takes here, so that some fall inside the commit.

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "run_tool.h"
#include "test_support.h"

namespace {

const int kKills = 100;
const int kOtherEntries = 40;

int64_t now_us() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The longest secret, so that every write touches several pages.
std::string big_secret(int version) {
    std::string secret = "version " + std::to_string(version) + " ";
    while (secret.size() < 2560)
        secret += static_cast<char>('a' + (secret.size() * 7 + version) % 26);
    return secret;
}

std::string user_of(int version) { return "user-" + std::to_string(version); }

std::string integrity(const std::string &file) {
    sqlite3 *db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW)
            answer = reinterpret_cast<const char *>(sqlite3_column_text(check, 0));
        else
            answer = sqlite3_errmsg(db);
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return answer;
}

TEST(KilledWriter, storeStaysSoundAndTheEntryWhole) {
    const std::string root = make_scratch_dir("passcask-killed");
    ASSERT_NE(root, "");
    const std::string data_home = root + "/data";
    const std::string file = data_home + "/passcask/credentials.db";
    const std::string binary = PASSCASK_BINARY;
    const uint32_t seed = static_cast<uint32_t>(std::random_device()());
    std::mt19937 random(seed);
    printf("seed %u\n", seed);

    for (int i = 0; i < kOtherEntries; ++i)
        ASSERT_EQ(run_tool(binary, data_home, {"ADD", "other-" + std::to_string(i), "u"}, big_secret(-i)).status, 0);

    // How long an ADD takes here, to spread the kills over it: the quickest
    // of a few, as other tests may be running beside this one.
    int current = 0;
    int64_t quickest_us = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        int64_t started = now_us();
        ASSERT_EQ(run_tool(binary, data_home, {"ADD", "big", user_of(current)}, big_secret(current)).status, 0);
        quickest_us = std::min(quickest_us, now_us() - started);
    }
    const int64_t window_us = quickest_us * 2;

    int killed = 0, finished = 0, hot_journals = 0, old_kept = 0, new_found = 0;
    for (int attempt = 1; attempt <= kKills; ++attempt) {
        int out = -1, err = -1;
        pid_t writer = start_tool(binary, data_home, {"ADD", "big", user_of(attempt)}, big_secret(attempt), &out, &err);
        ASSERT_GT(writer, 0);
        usleep(static_cast<useconds_t>(random() % (window_us + 1)));
        kill(writer, SIGKILL);
        ToolRun add = finish_tool(writer, out, err);
        ASSERT_TRUE(add.status == 128 + SIGKILL || add.status == 0) << add.status << " " << add.error;
        add.status == 0 ? ++finished : ++killed;

        struct stat journal;
        if (stat((file + "-journal").c_str(), &journal) == 0 && journal.st_size > 0)
            ++hot_journals;

        // Half the time SQLite itself meets what the kill left, half the time
        // the tool's own read does.
        bool check_first = attempt % 2 == 0;
        if (check_first) {
            ASSERT_EQ(integrity(file), "ok") << "attempt " << attempt;
        }

        ToolRun secret = run_tool(binary, data_home, {"GETP", "big"});
        ToolRun user = run_tool(binary, data_home, {"GETN", "big"});
        ASSERT_EQ(secret.status, 0) << "attempt " << attempt << ": " << secret.error;
        ASSERT_EQ(user.status, 0) << "attempt " << attempt << ": " << user.error;
        if (secret.output == big_secret(attempt)) {
            EXPECT_EQ(user.output, user_of(attempt)) << "attempt " << attempt;
            current = attempt;
            ++new_found;
        } else {
            ASSERT_EQ(add.status, 128 + SIGKILL) << "attempt " << attempt << ": acknowledged, then lost";
            ASSERT_EQ(secret.output, big_secret(current)) << "attempt " << attempt << ": neither old nor new";
            EXPECT_EQ(user.output, user_of(current)) << "attempt " << attempt;
            ++old_kept;
        }

        if (!check_first) {
            ASSERT_EQ(integrity(file), "ok") << "attempt " << attempt;
        }
    }

    ToolRun other = run_tool(binary, data_home, {"GETP", "other-7"});
    EXPECT_EQ(other.output, big_secret(-7));
    printf("%d kills in a window of %lld us: %d killed, %d finished first; %d hot journals left;"
           " %d kept the old value, %d the new\n",
           kKills, static_cast<long long>(window_us), killed, finished, hot_journals, old_kept, new_found);
    EXPECT_TRUE(remove_tree(root));
}

}  // namespace
