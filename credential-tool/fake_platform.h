// A platform held in memory, linked in place of the real one, so that the
// tool's logic can be run and watched without a store or real descriptors.
#pragma once

#include <map>
#include <string>

#include "credstore.h"

struct FakeEntry {
    bool has_user = true;
    std::string user;
    std::string secret;
};

struct FakePlatform {
    // Standard input: what the reads hand out, at most `read_chunk` bytes a
    // read when that is not 0, or -1 from every read when `read_fails`.
    std::string input;
    size_t read_chunk = 0;
    bool read_fails = false;
    int reads = 0;
    unsigned last_read_size = 0;
    int last_read_fd = -1;

    // Standard output and error: what was written, and how each write goes.
    // A write of fd 1 puts out at most `output_chunk` bytes when that is not 0.
    std::string output;
    std::string error;
    int output_writes = 0;
    int error_writes = 0;
    bool output_fails = false;
    bool output_stalls = false;  // every write of fd 1 puts out 0 bytes
    size_t output_chunk = 0;
    bool error_fails = false;

    // The store: entries by target name, and whether it refuses each call.
    std::map<std::string, FakeEntry> entries;
    bool refuse_write = false;
    bool refuse_read = false;
    bool refuse_delete = false;
    int store_calls = 0;

    // The record of the last CredWriteA, copied as the tool passed it.
    CREDENTIALA written = {};
    uint32_t write_flags = 0;
    std::string written_target;
    std::string written_user;
    std::string written_secret;

    // Records that CredReadA handed out and CredFree has not taken back.
    int records_out = 0;
    int frees = 0;
    int bad_frees = 0;  // of a pointer that was not out
};

extern FakePlatform fake;

// Clears the fake for the next case.
void reset_fake();
