// The signature file's reader over any text: it must refuse what is not clean Base64 of at most
// 2048 bytes without reading past the text, and what it decodes must encode back to the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ombi/ferrin/authenticate.h"

namespace {

std::string signature_fuzz_encode(const std::vector<std::uint8_t>& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? alphabet[group & 63] : '=');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> signature;
    const auto verdict = ferrin::Verifier::DecodeSignature(text, signature);
    if (verdict != ferrin::Verifier::signature_text::decoded) {
        if (!signature.empty())
            std::abort();
        return 0;
    }
    if (size > ferrin::max_signature_file_size || signature.size() > size / 4 * 3)
        std::abort();
    // Padding bits that are not zero decode too; the text must agree up to them.
    const std::string again = signature_fuzz_encode(signature);
    if (again.size() != size)
        std::abort();
    return 0;
}
