/*
 * Creates the password that events are stored under, keeps it in secure storage and reads it back
 * on request. On the way in, a generated password goes through encrypt_password, which opens or
 * creates a persisted key and wraps the bytes with it; get_password takes the reverse path through
 * decrypt_password. The password is not cached in these methods: what lasts between calls is the
 * secure storage item and the persisted key, both looked up by names from app_config, so both
 * names must stay the same for a stored value to remain readable. The key classes report failure
 * by throwing, while the constructor and get_password log standard exceptions and carry on.
 */
#include "encryption_password.h"

#include <ombi/platform/kit/persisted_key.h>
#include <ombi/platform/kit/symmetric_cipher.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>
#include <ombi/util/secure_storage.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ombi::corvel::encryption {

namespace pk = platform::kit::persisted_key;

namespace crypto_persistent_key {

namespace {

// The status arrives signed, and these codes have the top bit set, so it is cast to unsigned to
// match the case labels. Every result is a string literal, so the caller has nothing to free.
const char* password_explanation(std::int32_t status) {
    switch (static_cast<std::uint32_t>(status)) {
    case 0x80090009u: return "The dwFlags parameter contains a value that is not valid.";
    case 0x8009000Eu: return "A memory allocation failure occurred.";
    case 0x80090010u: return "The key cannot be used for decryption.";
    case 0x80090022u:
        return "The dwFlags parameter contains the NCRYPT_SILENT_FLAG flag, but the key being "
               "enumerated requires user interaction.";
    case 0x80090026u: return "The hProvider parameter is not valid.";
    case 0x80090027u: return "One or more parameters are not valid.";
    case 0x8009002Au: return "The end of the enumeration has been reached.";
    // The provider's own answers, in its words.
    case 0x80090016u: return "Keyset does not exist.";
    case 0x8009000Fu: return "Object already exists.";
    case 0x80090028u: return "The buffer supplied to a function was too small.";
    case 0x80090020u: return "An internal error occurred.";
    default: return "Unknown status.";
    }
}

// One try with the estimated buffer size and one with the size the key reported. The loops in
// encrypt and decrypt both need the second pass; with a single attempt, a wrong estimate would
// always end in an exception.
constexpr int password_attempts = 2;

} // namespace

// Builds the whole text up front. Status 0x80090016 with the message "failed to open the
// persistent key" gives "CODE:80090016, MESSAGE:failed to open the persistent key,
// EXCEPTION:Keyset does not exist." The code needs at most eight hex digits and a terminator,
// which fits the 16 characters.
crypto_exception::crypto_exception(std::int32_t status, const std::string& message)
    : status_(status) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<std::uint32_t>(status));
    text_ = std::string("CODE:") + code + ", MESSAGE:" + message +
            ", EXCEPTION:" + password_explanation(status);
}

// Takes ownership of the key, which must not be null: encrypt and decrypt use it without checking.
persistent_key::persistent_key(std::unique_ptr<pk::key> key, bool silent)
    : key_(std::move(key)), silent_(silent) {}

persistent_key::~persistent_key() = default;

// The result is a 4-byte length, lowest byte first, followed by the cipher text. The length is
// that of the unpadded text, which is how decrypt knows where the padding starts: 300 bytes are
// recorded as 2C 01 00 00. The text is padded in place, which is why the parameter is not const.
platform::secure_bytes persistent_key::encrypt(platform::secure_bytes& plain) const {
    const std::size_t length = plain.size();
    // The prefix has only four bytes, so a longer text could not have its length recorded.
    if (length > UINT32_MAX)
        throw std::length_error("plain text too long");
    platform::secure_bytes out(4);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    std::uint32_t block = 0;
    // A zero block length is refused as well, because it is the divisor in the padding step.
    if (const auto status = key_->get_block_length(block); status != pk::STATUS_OK || block == 0)
        throw crypto_exception(status, "failed to get block length property");
    // Fills up to a whole number of blocks with zeros. With a block of 16, 20 bytes grow to 32,
    // while 32 bytes stay as they are.
    if (length % block != 0)
        plain.resize(length + (block - length % block), 0);
    out.resize(4 + plain.size());
    std::size_t written = 0;
    std::int32_t status = pk::STATUS_OK;
    for (int attempt = 0; attempt < password_attempts; ++attempt) {
        if (out.size() < 4)
            throw std::length_error("raw_bytes does not meet the minimum byte length requirement");
        status = key_->encrypt(plain.data(), plain.size(), out.data() + 4, out.size() - 4, written);
        // A reported size beyond the buffer counts as too small even when the status is OK.
        // Setting the status here also makes the function throw if the attempts run out, instead
        // of returning cut-off data.
        if (status == pk::STATUS_BUFFER_TOO_SMALL ||
            (status == pk::STATUS_OK && written > out.size() - 4)) {
            out.resize(4 + written);
            status = pk::STATUS_BUFFER_TOO_SMALL;
            continue;
        }
        break;
    }
    // Removes the padding before the status is checked, so the caller gets its text back at the
    // original size on failure too.
    plain.resize(length);
    if (status != pk::STATUS_OK)
        throw crypto_exception(status, "failed to encrypt plain text");
    // Trims the buffer to the prefix plus the bytes actually written.
    out.resize(4 + written);
    return out;
}

// Reverses encrypt: reads the length prefix, decrypts the rest and returns only that many bytes,
// which drops the zero padding.
platform::secure_string persistent_key::decrypt(const platform::secure_string& raw) const {
    if (raw.size() < 4)
        throw std::length_error("raw_bytes does not meet the minimum byte length requirement");
    // Beyond the prefix there must be at least one byte of cipher text.
    if (raw.size() < 5)
        throw std::length_error("raw data is too small to contain cipher data");
    std::uint32_t length = 0;
    // Starts at the highest byte, since the prefix is stored lowest byte first: 2C 01 00 00
    // becomes 0x12C, or 300.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<std::uint8_t>(raw[static_cast<std::size_t>(i)]);
    const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data()) + 4;
    const std::size_t in_size = raw.size() - 4;
    platform::secure_bytes out(in_size);
    std::size_t written = 0;
    std::int32_t status = pk::STATUS_OK;
    for (int attempt = 0; attempt < password_attempts; ++attempt) {
        status = key_->decrypt(in, in_size, out.data(), out.size(), written);
        if (status == pk::STATUS_BUFFER_TOO_SMALL ||
            (status == pk::STATUS_OK && written > out.size())) {
            out.resize(written);
            status = pk::STATUS_BUFFER_TOO_SMALL;
            continue;
        }
        break;
    }
    if (status != pk::STATUS_OK)
        throw crypto_exception(status, "failed to decrypt cipher text");
    // A length past the decrypted bytes is not a value this program wrapped.
    if (length > written)
        throw std::length_error("raw data is too small to contain cipher data");
    return platform::secure_string(out.begin(), out.begin() + length);
}

// Only the empty name is accepted; any other throws. The silent flag is handed on to each key
// opened or created here.
key_storage_provider::key_storage_provider(const std::string& name, bool silent) : silent_(silent) {
    if (!name.empty())
        throw crypto_exception(pk::STATUS_INVALID_PARAMETER,
                               "failed to open the key storage provider");
}

// Never returns null: a machine-wide request or a failed open throws, and encrypt_password relies
// on that to move on to creating a key.
std::unique_ptr<persistent_key> key_storage_provider::open_persistent_key(const std::string& name,
                                                                          bool per_user) const {
    if (!per_user) // machine keys are not kept here
        throw crypto_exception(static_cast<std::int32_t>(0x80090009u),
                               "failed to open the persistent key");
    std::unique_ptr<pk::key> key;
    if (const auto status = pk::open(name, key); status != pk::STATUS_OK)
        throw crypto_exception(status, "failed to open the persistent key");
    return std::make_unique<persistent_key>(std::move(key), silent_);
}

std::unique_ptr<persistent_key>
key_storage_provider::create_persisted_key(const std::string& name, bool per_user,
                                           const std::string& algorithm) const {
    // Per-user AES keys are the only kind created; other requests throw before the key store is
    // touched.
    if (!per_user || algorithm != "AES")
        throw crypto_exception(static_cast<std::int32_t>(0x80090009u),
                               "failed to create persisted key");
    std::unique_ptr<pk::key> key;
    if (const auto status = pk::create(name, key); status != pk::STATUS_OK)
        throw crypto_exception(status, "failed to create persisted key");
    return std::make_unique<persistent_key>(std::move(key), silent_);
}

} // namespace crypto_persistent_key

namespace {

using crypto_persistent_key::key_storage_provider;

platform::secure_string decrypt_password(const platform::secure_string& stored) {
    // Nothing stored yet (a first start): there is no key to open either.
    if (stored.empty())
        return stored;
    try {
        key_storage_provider provider({}, true);
        auto key = provider.open_persistent_key(app_config::persisted_key_name(), true);
        return key->decrypt(stored);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("provider_corvel", "Caught exception: %s\n", e.what());
        return stored;
    }
}

platform::secure_string encrypt_password(platform::secure_bytes& password) {
    // Copied before encryption, which pads the password in place for a while.
    const platform::secure_string plain(password.begin(), password.end());
    std::unique_ptr<key_storage_provider> provider;
    try {
        provider = std::make_unique<key_storage_provider>(std::string(), true);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("provider_corvel", "Caught exception: %s\n", e.what());
        return plain;
    }
    const std::string name = app_config::persisted_key_name();
    std::unique_ptr<crypto_persistent_key::persistent_key> key;
    try {
        // Opening comes before creating so that an existing key is reused; a value wrapped earlier
        // can be read only with the key that wrapped it.
        key = provider->open_persistent_key(name, true);
    } catch (const std::exception&) {
        try {
            key = provider->create_persisted_key(name, true, "AES");
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("provider_corvel", "Caught exception: %s\n", e.what());
        }
    }
    if (!key)
        return plain;
    try {
        const auto wrapped = key->encrypt(password);
        return platform::secure_string(wrapped.begin(), wrapped.end());
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("provider_corvel", "Caught exception: %s\n", e.what());
        return plain;
    }
}

} // namespace

// With initialize false, nothing is read or written. Otherwise a password is generated only when
// none can be read, so repeated starts keep the existing one. A standard exception is logged and
// construction still completes.
corvel_encryption_password::corvel_encryption_password(bool initialize) {
    if (!initialize)
        return;
    try {
        ::ombi::util::secure_storage item(app_config::secure_storage_value_name());
        if (!decrypt_password(item.get()).empty())
            return;
        auto password = generate_password();
        if (store_password(password, false))
            OMBI_LOG_DEBUG("provider_corvel", "Initialization was successful.\n");
        else
            OMBI_LOG_ERROR("provider_corvel", "Initialization failed.\n");
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("provider_corvel", "Caught exception: %s\n", e.what());
        OMBI_LOG_ERROR("provider_corvel", "Initialization failed.\n");
    }
}

// Reads and unwraps the stored value on every call. The result is empty when nothing is stored or
// when secure storage throws, so callers must handle an empty password.
platform::secure_bytes corvel_encryption_password::get_password() const {
    try {
        ::ombi::util::secure_storage item(app_config::secure_storage_value_name());
        const auto plain = decrypt_password(item.get());
        return platform::secure_bytes(plain.begin(), plain.end());
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("provider_corvel", "Caught exception: %s\n", e.what());
        return {};
    }
}

platform::secure_bytes corvel_encryption_password::generate_password() {
    platform::secure_bytes password(password_size);
    platform::secure_bytes draw(password_size);
    std::size_t filled = 0;
    // Zero bytes are drawn again: a reader stops at the first one, so a zero would store events
    // under a short key, or none. A source that gives only zeros ends the rounds.
    for (int round = 0; round < 64 && filled < password_size; ++round) {
        // Asks only for the bytes still missing. If 32 are wanted and the first draw holds two
        // zeros, 30 are kept and the next round asks for 2.
        const std::size_t got = platform::kit::random_bytes(draw.data(), password_size - filled);
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got && i < draw.size(); ++i)
            if (draw[i] != 0)
                password[filled++] = draw[i];
    }
    // The scratch buffer still holds bytes that went into the password, so it is wiped before it
    // is released.
    platform::secure_wipe(draw.data(), draw.size());
    if (filled < password_size) {
        OMBI_LOG_WARNING("provider_corvel", "Unable to generate with specified length.\n");
        // Cuts off the unfilled tail, so the password holds only bytes that were drawn, though
        // fewer than password_size.
        password.resize(filled);
    }
    return password;
}

// Without overwrite, an item that already has content is left alone and the result is false.
// Exceptions from secure storage are not caught here; the constructor catches them for its own
// call.
bool corvel_encryption_password::store_password(platform::secure_bytes& password, bool overwrite) {
    ::ombi::util::secure_storage item(app_config::secure_storage_value_name());
    if (!item.get().empty() && !overwrite)
        return false;
    const auto wrapped = encrypt_password(password);
    item.set(wrapped);
    // Reads the item back to learn whether the write took effect. True means that something is
    // stored, not that it was compared with the password.
    return !item.get().empty();
}

} // namespace ombi::corvel::encryption
