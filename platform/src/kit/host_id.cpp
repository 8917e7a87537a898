/*
 * Derives a stable identifier for the machine as the hex SHA-256 of its host name and machine id.
 * The name is first rewritten as UTF-16 little-endian bytes, then the file's contents are added
 * unconverted. Any change to this byte layout changes the identifier of every host.
 */
#include <ombi/platform/kit/digest.h>
#include <ombi/platform/kit/host_id.h>
#include <ombi/platform/kit/system_info.h>

#include <fstream>
#include <iterator>

namespace ombi::platform {

namespace {

// Host names are ASCII in practice; anything else is taken byte by byte as Latin-1 rather than
// refused, so that the identifier exists on every machine.
void host_id_append_utf16(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t len = 1;
        // A lead byte too near the end for its sequence matches no branch and keeps its own value
        // with length 1, so the loop always advances.
        if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size())
            cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F), len = 2;
        else if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size())
            cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3F),
            len = 3;
        else if (c >= 0xF0 && i + 3 < text.size())
            cp = ((c & 0x07) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12) |
                 ((static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(text[i + 3]) & 0x3F),
            len = 4;
        i += len;
        auto unit = [&](char16_t u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        };
        // Code points past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
}

} // namespace

std::string compute_host_id(std::string_view host_name, const std::filesystem::path& machine_id) {
    std::string bytes;
    host_id_append_utf16(bytes, host_name);
    std::ifstream in(machine_id, std::ios::binary);
    std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Trailing line ends are dropped so that they don't affect the hash. A file that can't be
    // opened leaves the id empty, and the name alone is hashed.
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    bytes += id;
    return digest::sha256_hex(bytes);
}

const std::string& host_id() {
    // Computed once, on the first call; later changes to the name or the file aren't seen by this
    // process.
    static const std::string id =
        compute_host_id(system_info::instance().host_name(), "/etc/machine-id");
    return id;
}

} // namespace ombi::platform
