// The stored password item as read back from the user's store: unwrapped by the persisted
// key, or refused with an exception that the reader turns into a log line; never more bytes
// than the item holds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/kit/persisted_key.h>

#include "encryption_password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cpk = ombi::corvel::encryption::crypto_persistent_key;
    ombi::platform::secure_bytes material(32, 0x42);
    cpk::persistent_key key(
        std::make_unique<ombi::platform::kit::persisted_key::key>(std::move(material)), true);
    const ombi::platform::secure_string raw(reinterpret_cast<const char*>(data), size);
    try {
        const auto plain = key.decrypt(raw);
        OMBI_FUZZ_CHECK(size >= 5 && plain.size() <= size - 4, "more bytes than the item holds");
    } catch (const std::exception&) {
    }
    return 0;
}
