// What the tests share: the messages a caller sees, and whole-file helpers.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

// Byte for byte as callers match them, misspellings included.
const char kUsage[] = "Bad arguments count\nusage: passcask CMD Application [user] ";
const char kUnknown[] = "Unknow command\n";
const char kTooLong[] = "Password too long\n";
const char kStoreError[] = "Credential interface error\n";
const char kOutputError[] = "Cannot output info\n";
const char kInputError[] = "CAnnot read password\n";

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A new directory under /tmp, or "" where none could be made.
inline std::string make_scratch_dir(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}

inline bool remove_tree(const std::string &path) {
    std::string command = "rm -rf '" + path + "'";
    return system(command.c_str()) == 0;
}
