/*
 * Seals data into AES-256-GCM frames and opens them again, and supplies random bytes and
 * password-derived keys. A frame is an 8-byte header with the IV, text and tag lengths as
 * big-endian numbers of 2, 4 and 2 bytes, then the IV, the ciphertext and the tag. seal draws an
 * IV for each frame; open checks the lengths before it follows them and returns text only when the
 * tag matches. A cipher object reuses two OpenSSL contexts under one mutex, while the random
 * source is shared by the whole process.
 */
#include <ombi/platform/kit/symmetric_cipher.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ombi::platform::kit {

namespace {

std::mutex& cipher_source_mutex() {
    static std::mutex m;
    return m;
}
random_source& cipher_source_slot() {
    static random_source source;
    return source;
}
// Whether a source is set: the system's generator is then reached without the lock.
std::atomic<bool>& cipher_source_set() {
    static std::atomic<bool> set{false};
    return set;
}

struct cipher_ctx_free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

void cipher_put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    // Most significant byte first: 300 in 2 bytes gives 01 2C.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t cipher_get_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

void cipher_fail(std::string* error, const char* why) {
    if (error)
        *error = why;
}

} // namespace

random_source set_random_source(random_source source) {
    std::lock_guard<std::mutex> lock(cipher_source_mutex());
    auto previous = std::move(cipher_source_slot());
    cipher_source_slot() = std::move(source);
    // Stored under the lock so that flag and slot change together. An empty source turns the flag
    // off and brings back the system's generator.
    cipher_source_set().store(static_cast<bool>(cipher_source_slot()), std::memory_order_release);
    return previous;
}

std::size_t random_bytes(std::uint8_t* out, std::size_t size) {
    if (cipher_source_set().load(std::memory_order_acquire)) {
        random_source source;
        {
            std::lock_guard<std::mutex> lock(cipher_source_mutex());
            // The copy is called outside the lock, so a source may itself replace the source.
            // Another thread can still be running the old one after set_random_source has
            // returned.
            source = cipher_source_slot();
        }
        // Empty when the source was removed after the flag was read; the system's generator then
        // serves the call. A source that claims 40 bytes for a request of 12 counts as 12.
        if (source)
            return std::min(source(out, size), size);
    }
    if (size > static_cast<std::size_t>(INT_MAX))
        return 0;
    return RAND_bytes(out, static_cast<int>(size)) == 1 ? size : 0;
}

secure_bytes pbkdf2_hmac_sha256(const void* password, std::size_t password_size, const void* salt,
                                std::size_t salt_size, unsigned iterations, std::size_t key_size) {
    secure_bytes key(key_size);
    // OpenSSL takes these as int, so larger values are refused before the casts. Failure shows as
    // an empty result.
    if (password_size > static_cast<std::size_t>(INT_MAX) ||
        salt_size > static_cast<std::size_t>(INT_MAX) || iterations == 0 ||
        iterations > static_cast<unsigned>(INT_MAX) || key_size > static_cast<std::size_t>(INT_MAX))
        return {};
    // OpenSSL reads a null salt pointer as "no salt" only with a zero length; give it a byte.
    static const unsigned char no_salt = 0;
    const int ok = PKCS5_PBKDF2_HMAC(
        static_cast<const char*>(password), static_cast<int>(password_size),
        salt_size ? static_cast<const unsigned char*>(salt) : &no_salt, static_cast<int>(salt_size),
        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key_size), key.data());
    if (ok != 1)
        return {};
    return key;
}

namespace {

// The cipher is looked up in the library once, rather than again on every initialisation.
const EVP_CIPHER* cipher_gcm() {
    static const EVP_CIPHER* const fetched = [] {
        const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return c ? c : EVP_aes_256_gcm();
    }();
    return fetched;
}

} // namespace

// A context keeps its cipher and IV length between uses; each use gives the key and the IV.
struct aes256_gcm_cipher::contexts {
    // Held from initialisation to the final call, because a context carries the state of one
    // message in between.
    std::mutex mutex;
    cipher_ctx_ptr seal;
    cipher_ctx_ptr open;

    // The caller holds mutex. The slot is filled only after the whole setup succeeds, so a failed
    // attempt leaves it empty and the next use tries again.
    EVP_CIPHER_CTX* get(cipher_ctx_ptr& slot, bool encrypt) {
        if (slot)
            return slot.get();
        cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
        if (!ctx ||
            EVP_CipherInit_ex(ctx.get(), cipher_gcm(), nullptr, nullptr, nullptr,
                              encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, aes256_gcm_cipher::iv_size,
                                nullptr) != 1)
            return nullptr;
        slot = std::move(ctx);
        return slot.get();
    }
};

aes256_gcm_cipher::aes256_gcm_cipher(const secure_bytes& key)
    : key_(key), contexts_(std::make_unique<contexts>()) {
    if (key_.size() != key_size)
        throw std::invalid_argument("an AES-256 key has 32 bytes");
}

// The contexts' key schedules are cleansed as they are freed.
aes256_gcm_cipher::~aes256_gcm_cipher() = default;

std::optional<std::vector<std::uint8_t>> aes256_gcm_cipher::seal(const void* data, std::size_t size,
                                                                 std::string* error,
                                                                 std::size_t front_room) const {
    // The first limit comes from the 4-byte length field, the second from the int that OpenSSL
    // takes.
    if (size > 0xFFFFFFFFu || size > static_cast<std::size_t>(INT_MAX)) {
        cipher_fail(error, "plaintext too long for one frame");
        return std::nullopt;
    }
    std::uint8_t iv[iv_size];
    // GCM must not use one IV twice under the same key, so a short read ends the call instead of
    // sealing with a partly filled IV.
    if (random_bytes(iv, iv_size) != iv_size) {
        cipher_fail(error, "the random source gave too few bytes for an IV");
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(front_room + frame_header_size + iv_size + size + tag_size);
    // The front room lets a caller put its own bytes before the frame without another copy; open
    // expects a pointer past them.
    out.resize(front_room);
    cipher_put_be(out, iv_size, 2);
    cipher_put_be(out, size, 4);
    cipher_put_be(out, tag_size, 2);
    out.insert(out.end(), iv, iv + iv_size);
    const std::size_t body = out.size();
    out.resize(body + size + tag_size);

    std::lock_guard<std::mutex> lock(contexts_->mutex);
    EVP_CIPHER_CTX* ctx = contexts_->get(contexts_->seal, true);
    int n = 0;
    // The null cipher keeps the one that get set up; only the key and the IV are given anew.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key_.data(), iv) == 1;
    if (ok && size > 0)
        ok = EVP_EncryptUpdate(ctx, out.data() + body, &n, static_cast<const unsigned char*>(data),
                               static_cast<int>(size)) == 1;
    int final_n = 0;
    ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + body + n, &final_n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tag_size, out.data() + body + size) == 1;
    if (!ok) {
        contexts_->seal.reset(); // a context in an unknown state is not used again
        cipher_fail(error, "encryption failed");
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>>
aes256_gcm_cipher::open(const std::uint8_t* frame, std::size_t size, std::string* error) const {
    if (size < frame_header_size) {
        cipher_fail(error, "frame shorter than its header");
        return std::nullopt;
    }
    const std::uint64_t iv_len = cipher_get_be(frame, 2);
    const std::uint64_t text_len = cipher_get_be(frame + 2, 4);
    const std::uint64_t tag_len = cipher_get_be(frame + 6, 2);
    // The length fields hold at most 65535, 4294967295 and 65535, so the 64-bit sum cannot wrap.
    // It must pass before pointers are formed from the lengths; bytes behind the tag are accepted.
    if (frame_header_size + iv_len + text_len + tag_len > size) {
        cipher_fail(error, "frame lengths run past its end");
        return std::nullopt;
    }
    if (iv_len != iv_size || tag_len != tag_size ||
        text_len > static_cast<std::uint64_t>(INT_MAX)) {
        cipher_fail(error, "frame of another cipher");
        return std::nullopt;
    }
    const std::uint8_t* iv = frame + frame_header_size;
    const std::uint8_t* text = iv + iv_len;
    const std::uint8_t* tag = text + text_len;
    std::vector<std::uint8_t> out(text_len);
    std::lock_guard<std::mutex> lock(contexts_->mutex);
    EVP_CIPHER_CTX* ctx = contexts_->get(contexts_->open, false);
    int n = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), iv) == 1;
    if (ok && text_len > 0)
        ok = EVP_DecryptUpdate(ctx, out.data(), &n, text, static_cast<int>(text_len)) == 1;
    std::uint8_t final_block[16];
    int final_n = 0;
    // The tag has to be set before the final call, which is the one that compares it; until then
    // the bytes in out are unverified.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag_size, const_cast<std::uint8_t*>(tag)) ==
             1 &&
         EVP_DecryptFinal_ex(ctx, final_block, &final_n) == 1;
    if (!ok) {
        // A damaged frame ends here too, so the next open builds a new context.
        contexts_->open.reset();
        cipher_fail(error, "authentication failed");
        return std::nullopt;
    }
    return out;
}

} // namespace ombi::platform::kit
