/*
 * Turns raw instruction addresses into named stack frames, using the text of a process's memory
 * map and libdwfl. read_maps takes that text from /proc, and name_frames feeds it to libdwfl as if
 * it were the file, so the addresses can belong to another process. Naming is best effort: a step
 * that fails leaves the frames with whatever has been filled in so far, down to the bare address.
 */
#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <elfutils/libdwfl.h>

namespace ombi::platform::crash_kit::detail {

namespace {

// A name that is not a mangled C++ one, such as "main", makes __cxa_demangle report a nonzero
// status and comes back as it is. The demangled text is malloc'ed, hence std::free.
std::string demangled(const char* name) {
    if (name == nullptr)
        return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Two digits a byte, high half first: 0xa3 gives 0xa and 0x3, so "a3".
std::string hex_bytes(const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

struct dwfl_deleter {
    void operator()(Dwfl* handle) const { dwfl_end(handle); }
};

} // namespace

std::string read_maps(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/maps";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        if (out.size() + static_cast<std::size_t>(n) > max_maps_bytes)
            break; // the map is cut at a line below: a partial line is dropped by the reader
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Keeps whole lines: "line1\nli" becomes "line1\n", and a text without a newline becomes
    // empty.
    if (const auto last = out.rfind('\n'); last != std::string::npos)
        out.resize(last + 1);
    else
        out.clear();
    return out;
}

std::vector<frame> name_frames(const std::string& maps, const std::vector<std::uint64_t>& addresses,
                               bool adjust_return_addresses) {
    std::vector<frame> out;
    out.reserve(addresses.size());
    // The result is filled with the bare addresses first, so each early return below still hands
    // back one frame per address, in the given order.
    for (const auto address : addresses) {
        frame f;
        f.instruction_address = address;
        out.push_back(f);
    }
    if (maps.empty() || addresses.empty())
        return out;

    // Static because libdwfl keeps the pointer to the callbacks for the life of the handle. A null
    // debuginfo path selects the library's default search path.
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debuginfo_path};
    std::unique_ptr<Dwfl, dwfl_deleter> dwfl(dwfl_begin(&callbacks));
    if (!dwfl)
        return out;
    // fmemopen wants a writable buffer even to read.
    std::string text = maps;
    FILE* stream = ::fmemopen(text.data(), text.size(), "r");
    if (stream == nullptr)
        return out;
    // Modules are reported between begin and end; address lookups work once the report has ended.
    dwfl_report_begin(dwfl.get());
    const int reported = dwfl_linux_proc_maps_report(dwfl.get(), stream);
    std::fclose(stream);
    dwfl_report_end(dwfl.get(), nullptr, nullptr);
    if (reported != 0)
        return out;

    for (std::size_t i = 0; i < out.size(); ++i) {
        frame& f = out[i];
        // A separate variable, so that the frame keeps the address as it was given.
        Dwarf_Addr lookup = f.instruction_address;
        // If a function spans 0x1000 to 0x10ff and ends in a call, the return address is 0x1100,
        // already in the next function; 0x10ff finds the caller.
        if (adjust_return_addresses && i > 0 && lookup > 0)
            --lookup;
        Dwfl_Module* module = dwfl_addrmodule(dwfl.get(), lookup);
        if (module == nullptr)
            continue;
        Dwarf_Addr start = 0;
        const char* name =
            dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (name != nullptr)
            f.module = name;
        f.module_base = start;
        // The build id is known only once the file is loaded.
        GElf_Addr bias = 0;
        (void)dwfl_module_getelf(module, &bias);
        const unsigned char* bits = nullptr;
        GElf_Addr vaddr = 0;
        const int length = dwfl_module_build_id(module, &bits, &vaddr);
        if (length > 0 && bits != nullptr)
            f.build_id = hex_bytes(bits, length);
        GElf_Off offset = 0;
        GElf_Sym symbol;
        const char* function =
            dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
        if (function != nullptr) {
            // "memcpy@@GLIBC_2.14": the version is not part of the name.
            std::string plain = function;
            // Cut before demangling, which would refuse the suffix. A name that starts with '@' is
            // kept whole.
            if (const auto at = plain.find('@'); at != std::string::npos && at > 0)
                plain.resize(at);
            f.function = demangled(plain.c_str());
            // Undoes the one-byte step: with lookup 0x10ff in a function at 0x1000 the offset is
            // 0xff, and adding 1 gives 0x100, the distance of the real address.
            f.symbol_offset = offset + (lookup != f.instruction_address ? 1 : 0);
        }
    }
    return out;
}

} // namespace ombi::platform::crash_kit::detail
