#include <ombi/util/sha256.h>

#include <ombi/platform/kit/digest.h>

#include <stdexcept>

namespace ombi::util {

std::string sha256_hex(std::string_view text) {
    try {
        return ::ombi::platform::digest::sha256_hex(text);
    } catch (const std::runtime_error&) {
        return {}; // the digest could not be computed (OpenSSL refused); callers treat empty as
                   // none
    }
}

} // namespace ombi::util
