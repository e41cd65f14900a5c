/*
 * Replaces the credential store and descriptor calls with versions that act on the global `fake`,
 * counting each call and recording what it was passed. CredWriteA and CredDeleteA edit
 * `fake.entries` directly. CredReadA builds a record whose strings live in a heap-held HeldRecord,
 * kept in `held_records` under the record's own address until CredFree erases it, so `records_out`
 * and `bad_frees` show whether each record handed out came back exactly once. _read hands out
 * bytes from the front of `fake.input`, and _write appends to `output` or `error` by descriptor.
 * reset_fake must run between cases to drop both the globals and any records still held.
 */
#include "fake_platform.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>

FakePlatform fake;

namespace {

// A record with room for what it points to, as the store would allocate it.
struct HeldRecord {
    CREDENTIALA record;
    std::string target;
    std::string user;
    std::string secret;
};

// By the address of the record inside each.
std::map<void *, std::unique_ptr<HeldRecord>> held_records;

}  // namespace

void reset_fake() {
    // Records never freed are dropped here as well, so a case that leaks one cannot disturb the
    // next.
    held_records.clear();
    fake = FakePlatform();
}

int CredWriteA(CREDENTIALA *credential, uint32_t flags) {
    ++fake.store_calls;
    // The pointers in this copy still point into the caller's buffers, which may be gone after the
    // call, so the strings are also copied into the fields below.
    fake.written = *credential;
    fake.write_flags = flags;
    fake.written_target = credential->TargetName ? credential->TargetName : "";
    fake.written_user = credential->UserName ? credential->UserName : "";
    // Copied by size, not up to a zero byte: for example "p\0w\r\n" keeps all 5 bytes.
    fake.written_secret.assign(reinterpret_cast<const char *>(credential->CredentialBlob),
                               credential->CredentialBlobSize);
    // The call is recorded before the refusal, so a refused write still shows what the tool
    // passed, while the entry stays as it was.
    if (fake.refuse_write)
        return 0;
    // operator[] makes the entry or replaces the one already there.
    FakeEntry &entry = fake.entries[fake.written_target];
    entry.has_user = credential->UserName != nullptr;
    entry.user = fake.written_user;
    entry.secret = fake.written_secret;
    return 1;
}

int CredReadA(const char *target, uint32_t type, uint32_t flags, CREDENTIALA **credential) {
    ++fake.store_calls;
    auto found = fake.entries.find(target);
    // A type other than generic or nonzero flags fails just as a missing entry does.
    if (fake.refuse_read || type != CRED_TYPE_GENERIC || flags != 0 || found == fake.entries.end())
        return 0;
    auto held = std::make_unique<HeldRecord>();
    held->target = target;
    held->user = found->second.user;
    held->secret = found->second.secret;
    held->record.Type = type;
    // These pointers are valid only while the HeldRecord lives, which is until CredFree erases it.
    // Its heap address does not change when the unique_ptr moves into the map.
    held->record.TargetName = &held->target[0];
    held->record.UserName = found->second.has_user ? &held->user[0] : nullptr;
    held->record.CredentialBlobSize = static_cast<uint32_t>(held->secret.size());
    held->record.CredentialBlob = reinterpret_cast<unsigned char *>(&held->secret[0]);
    *credential = &held->record;
    // The key is the address handed to the caller, so CredFree finds the record by the pointer it
    // is given.
    held_records[&held->record] = std::move(held);
    ++fake.records_out;
    return 1;
}

void CredFree(void *buffer) {
    ++fake.frees;
    // A pointer never handed out, or one freed a second time, erases nothing and is counted as a
    // bad free; `records_out` is left unchanged.
    if (held_records.erase(buffer) == 0) {
        ++fake.bad_frees;
        return;
    }
    --fake.records_out;
}

int CredDeleteA(const char *target, uint32_t type, uint32_t flags) {
    ++fake.store_calls;
    if (fake.refuse_delete || type != CRED_TYPE_GENERIC || flags != 0)
        return 0;
    // erase returns 1 only when the target existed, so deleting an absent entry fails.
    return fake.entries.erase(target) == 1;
}

int _read(int fd, void *buffer, unsigned count) {
    ++fake.reads;
    fake.last_read_fd = fd;
    fake.last_read_size = count;
    if (fake.read_fails)
        return -1;
    // For example, with 5000 bytes of input and a count of 2561, 2561 bytes come out, or 10 when
    // `read_chunk` is 10. The rest stays in `input` for a later read.
    size_t size = std::min<size_t>(count, fake.input.size());
    if (fake.read_chunk != 0)
        size = std::min(size, fake.read_chunk);
    memcpy(buffer, fake.input.data(), size);
    fake.input.erase(0, size);
    return static_cast<int>(size);
}

int _write(int fd, const void *buffer, unsigned count) {
    const char *bytes = static_cast<const char *>(buffer);
    // Standard error has its own counter and failure switch. Any descriptor other than 1 or 2
    // counts as an output write and fails.
    if (fd == 2) {
        ++fake.error_writes;
        if (fake.error_fails)
            return -1;
        fake.error.append(bytes, count);
        return static_cast<int>(count);
    }
    ++fake.output_writes;
    if (fd != 1 || fake.output_fails)
        return -1;
    // A return of 0 is a write that put out nothing: the tool's output loop must treat it as a
    // failure.
    if (fake.output_stalls)
        return 0;
    // For example, 100 bytes with `output_chunk` 7 take 14 writes of 7 and one of 2, which is 15
    // writes.
    size_t size = fake.output_chunk != 0 ? std::min<size_t>(count, fake.output_chunk) : count;
    fake.output.append(bytes, size);
    return static_cast<int>(size);
}
