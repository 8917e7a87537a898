/*
 * Seals a crash record so that its raw bytes can be checked later, and turns such bytes back into
 * a record. The fields are filled first and the record sealed last, because the checksum covers
 * them. Parsing stops at the first failed check, going from size and mark to checksum and then to
 * single values, so a returned record has passed them all.
 */
#include "ombi/platform/crash_record.h"

#include <csignal>
#include <cstring>
#include <type_traits>

namespace ombi::platform::crash_kit {

static_assert(std::is_trivially_copyable<crash_record>::value,
              "the record is written and read as raw bytes");

namespace {

constexpr char k_record_magic[8] = {'O', 'M', 'B', 'I', 'C', 'R', 'S', 'H'};

bool refuse_record(std::string* why, const char* text) {
    if (why)
        *why = text;
    return false;
}

} // namespace

// 64-bit FNV-1a over the bytes in front of the checksum field, so the sum never covers itself.
// Padding bytes count too, so a record has to travel as a raw copy, not field by field.
std::uint64_t record_checksum(const crash_record& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < offsetof(crash_record, checksum); ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void seal_record(crash_record& record) {
    std::memcpy(record.magic, k_record_magic, sizeof(record.magic));
    record.version = record_version;
    record.size = sizeof(crash_record);
    record.checksum = record_checksum(record);
}

// Null means the signal is not in this list. Parsing uses that as its test, so a case added here
// also widens which records are accepted.
const char* caught_signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return nullptr;
    }
}

const char* register_name(std::size_t index) {
#if defined(__x86_64__)
    static const char* const names[record_max_registers] = {
        "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
        "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip"};
#else
    static const char* const names[record_max_registers] = {"pc", "sp"};
#endif
    // Entries the initializer does not reach are null, so an index without a name gives an empty
    // string, just as one past the array does.
    if (index >= record_max_registers || names[index] == nullptr)
        return "";
    return names[index];
}

std::optional<crash_record> parse_crash_record(const std::uint8_t* data, std::size_t size,
                                               std::string* why) {
    if (data == nullptr || size < sizeof(crash_record)) {
        refuse_record(why, "the crash record is short");
        return std::nullopt;
    }
    if (size > sizeof(crash_record)) {
        refuse_record(why, "the crash record is longer than a record");
        return std::nullopt;
    }
    crash_record record;
    std::memcpy(&record, data, sizeof(record));
    if (std::memcmp(record.magic, k_record_magic, sizeof(record.magic)) != 0) {
        refuse_record(why, "the crash record has no record mark");
        return std::nullopt;
    }
    // Checked ahead of the checksum: another layout may keep its sum elsewhere, and the mismatch
    // would be reported as a torn write.
    if (record.version != record_version || record.size != sizeof(crash_record)) {
        refuse_record(why, "the crash record is of another version");
        return std::nullopt;
    }
    if (record.checksum != record_checksum(record)) {
        refuse_record(why, "the crash record's checksum does not match (a torn write)");
        return std::nullopt;
    }
    if (caught_signal_name(record.signal) == nullptr) {
        refuse_record(why, "the crash record names a signal that is not caught");
        return std::nullopt;
    }
    if (record.pid <= 0 || record.tid <= 0) {
        refuse_record(why, "the crash record names no process or thread");
        return std::nullopt;
    }
    if (record.frame_count > record_max_frames || record.register_count > record_max_registers) {
        refuse_record(why, "the crash record counts more frames or registers than it holds");
        return std::nullopt;
    }
    // The part within a second: 999999999 passes, 1000000000 is refused.
    if (record.time_nanoseconds < 0 || record.time_nanoseconds >= 1000000000) {
        refuse_record(why, "the crash record's time is out of range");
        return std::nullopt;
    }
    return record;
}

} // namespace ombi::platform::crash_kit
