// The tool's logic on the in-memory platform, with the argument vector,
// standard input and the platform's misbehaviour all taken from the input:
//
//   byte 0       how the platform misbehaves (bits, see below)
//   byte 1       the argument count, 0 to 5
//   then         the arguments, each ended by a zero byte
//   the rest     standard input
//
// Whatever the input, a run must end in one of the result codes with its
// message, touch the store at most once and never when it refused the
// arguments, and hand back every record it was given exactly once.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "passcask.h"
#include "test_support.h"

namespace {

const char *const kMessages[] = {"", nullptr, kUnknown, kUsage, kTooLong, kStoreError, kOutputError, kInputError};

void require(bool condition) {
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    reset_fake();
    const uint8_t misbehaviour = data[0];
    fake.read_fails = misbehaviour & 0x01;
    fake.read_chunk = (misbehaviour & 0x02) ? 7 : 0;
    fake.output_fails = misbehaviour & 0x04;
    fake.output_chunk = (misbehaviour & 0x08) ? 3 : 0;
    fake.output_stalls = misbehaviour & 0x10;
    fake.refuse_write = misbehaviour & 0x20;
    fake.refuse_read = misbehaviour & 0x40;
    fake.refuse_delete = misbehaviour & 0x80;
    // Entries for the fetches to find: an ordinary one, an empty one, and
    // one without a user name as other programs may write it.
    fake.entries["app"] = {true, "alice", std::string("s\0cret\n", 7)};
    fake.entries[""] = {true, "", ""};
    fake.entries["nouser"] = {false, "", "s"};

    const int argc = data[1] % 6;
    std::vector<std::string> arguments;
    size_t at = 2;
    for (int i = 0; i < argc; ++i) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + at, 0, size - at));
        size_t length = end != nullptr ? static_cast<size_t>(end - (data + at)) : size - at;
        arguments.emplace_back(reinterpret_cast<const char *>(data + at), length);
        at = end != nullptr ? at + length + 1 : size;
    }
    fake.input.assign(reinterpret_cast<const char *>(data + at), size - at);
    const size_t input_size = fake.input.size();
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    const int result = passcask_main(argc, argv.data());

    require(result == 0 || (result >= 2 && result <= 7));
    require(fake.records_out == 0 && fake.bad_frees == 0);
    require(fake.store_calls <= 1 && fake.reads <= 1);
    if (result == 2 || result == 3)
        require(fake.store_calls == 0 && fake.reads == 0);
    if (result == 4)
        require(fake.store_calls == 0 && input_size >= 2561 && !fake.read_fails);
    if (result == 0) {
        require(fake.error_writes == 0);
    } else {
        require(fake.error_writes == 1 && fake.error == kMessages[result]);
    }
    if (result == 0 && argc == 3 && arguments[1] == "GETP")
        require(fake.output == fake.entries[arguments[2]].secret);
    if (result == 0 && argc == 4 && arguments[1] == "ADD")
        require(fake.entries[arguments[2]].secret == fake.written_secret && fake.written_secret.size() <= 2560);
    return 0;
}
