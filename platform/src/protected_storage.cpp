/*
 * Seals data with AES-256-GCM under a key kept in a private file, and opens it again. A blob is a
 * version byte, a two-byte description length, the description, the nonce, the ciphertext and the
 * tag; the description is authenticated but stays readable. Sealing creates the key file when
 * there is none, while opening only reads it. Both reach the file through an opened folder, so the
 * checks, the creation and the reading concern the same folder.
 */
#include <ombi/platform/protected_storage.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/held_folders.h>
#include <ombi/platform/known_folders.h>

namespace ombi::platform::protected_storage {

namespace fs = std::filesystem;

namespace {

// First byte of each blob; unprotect() refuses any other value, so raising it makes existing blobs
// unreadable unless the old layout is still handled there.
constexpr std::uint8_t blob_version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// The largest length that the two bytes in the header can hold.
constexpr std::size_t max_description = 0xffff;

void set_error(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

struct ctx_deleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, ctx_deleter>;

// Reads the key `name` of the key folder; ENOENT when there is none yet. A key file that is not
// a regular file of ours with one name, mode 0600 and the right size is refused: someone else
// may know such a key. The mode is the one of the file that was read.
int read_key(const open_folder& folder, const fs::path& file, secure_bytes& key,
             std::string* error) {
    // An ordinary string does not wipe itself, so each way out after a successful read clears it
    // by hand; a new return must do the same.
    std::string content;
    file_status status;
    int err = read_private_file_in(folder, file.filename().string(), content, max_store_file_size,
                                   file_owner::effective_user, &status);
    if (err == 0) {
        if (status.mode != 0600) {
            secure_wipe(content.data(), content.size());
            set_error(error, "key file " + file.string() + " is not private (mode must be 0600)");
            return EPERM;
        }
        if (content.size() != key_size) {
            secure_wipe(content.data(), content.size());
            set_error(error, "key file " + file.string() + " is damaged");
            return EINVAL;
        }
        key.assign(content.begin(), content.end());
        secure_wipe(content.data(), content.size());
        return 0;
    }
    // A missing file sets no text: one caller goes on to create the key, the other reports it in
    // its own words.
    if (err != ENOENT)
        set_error(error, "cannot read key file " + file.string() + ": " +
                             (err == EPERM ? std::string("not ours or not a plain file")
                                           : std::string(std::strerror(err))));
    return err;
}

// The key from the key folder; ENOENT (with the folder's reason in `error` when it is refused)
// when there is none.
int read_key(const fs::path& file, secure_bytes& key, std::string* error) {
    open_folder folder;
    // Reading must not create the folder, hence false.
    if (const int err = open_key_folder(false, folder)) {
        if (err != ENOENT)
            set_error(error, "cannot read key file " + file.string() + ": " +
                                 program_folder_refusal(file.parent_path(), err));
        return err;
    }
    return read_key(folder, file, key, error);
}

bool load_or_create_key(secure_bytes& key, std::string* error) {
    const fs::path file = default_key_file();
    open_folder folder;
    if (const int err = open_key_folder(true, folder)) {
        set_error(error, program_folder_refusal(file.parent_path(), err));
        return false;
    }
    int err = read_key(folder, file, key, error);
    if (err == 0)
        return true;
    // Only a missing file leads to a new key. Replacing a refused or damaged one would make
    // everything sealed under it unreadable.
    if (err != ENOENT)
        return false;
    secure_string fresh(key_size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), key_size) != 1) {
        set_error(error, "no random bytes for a new key");
        return false;
    }
    // Two processes may start at once: the first file wins and both use it.
    std::string content(fresh.begin(), fresh.end());
    err = create_file_exclusively_in(folder, file.filename().string(), content, 0600);
    secure_wipe(content.data(), content.size());
    if (err != 0 && err != EEXIST) {
        set_error(error, "cannot create key file " + file.string() + ": " + std::strerror(err));
        return false;
    }
    // Read back rather than taken from `fresh`: after EEXIST the file holds the other process's
    // key, and a file just made passes the same checks as an old one.
    return read_key(folder, file, key, error) == 0;
}

// The length is stored high byte first: a description of 300 bytes gives 1, 1, 44 and then its
// text. A length above max_description would be cut silently, so protect() checks it beforehand.
std::vector<std::uint8_t> header(std::string_view description) {
    std::vector<std::uint8_t> h;
    h.push_back(blob_version);
    h.push_back(static_cast<std::uint8_t>(description.size() >> 8));
    h.push_back(static_cast<std::uint8_t>(description.size()));
    h.insert(h.end(), description.begin(), description.end());
    return h;
}

} // namespace

int open_key_folder(bool create, open_folder& out) {
    // Emptied first, so a caller never keeps an earlier folder after a failure.
    out = open_folder();
    fs::path root;
    fs::path below;
    // This also binds a key file named by the environment: its folder must lie below a known root.
    if (!split_at_known_root(default_key_file().parent_path(), root, below))
        return EINVAL;
    std::shared_ptr<const open_folder> held;
    if (const int err = hold_program_folder(root, below, create, held))
        return err;
    return copy_of_folder(*held, out);
}

fs::path default_key_file() {
    const char* file = std::getenv("OMBI_PROTECTED_KEY_FILE");
    // A variable that is set but empty counts as unset.
    if (file && *file)
        return file;
    return local_app_data_dir() / "ombi-protect" / "user.key";
}

std::optional<std::vector<std::uint8_t>> protect(const std::uint8_t* data, std::size_t size,
                                                 std::string_view description, std::string* error) {
    if (description.size() > max_description) {
        set_error(error, "description too long");
        return std::nullopt;
    }
    // OpenSSL takes lengths as int, so the size must fit before the casts below.
    if (size > static_cast<std::size_t>(INT32_MAX) - 64) {
        set_error(error, "data too large");
        return std::nullopt;
    }
    secure_bytes key;
    if (!load_or_create_key(key, error))
        return std::nullopt;

    std::vector<std::uint8_t> blob = header(description);
    // Taken before the nonce is appended, so the additional authenticated data is the header
    // alone, just as unprotect() computes it.
    const std::size_t aad_size = blob.size();
    std::uint8_t nonce[nonce_size];
    // A nonce must not repeat under one key, or GCM loses its protection; each call therefore
    // draws a new one.
    if (RAND_bytes(nonce, nonce_size) != 1) {
        set_error(error, "no random bytes for a nonce");
        return std::nullopt;
    }
    blob.insert(blob.end(), nonce, nonce + nonce_size);

    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // Room for the ciphertext followed by the tag: 10 bytes of data give 26, with the tag starting
    // at offset 10.
    std::vector<std::uint8_t> cipher(size + tag_size);
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce given. The update with a null output feeds the header as authenticated data.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, blob.data(), static_cast<int>(aad_size)) == 1;
    int written = 0;
    // Empty data is allowed and skips this step; the blob then ends with a tag that covers the
    // header alone.
    if (ok && size > 0) {
        ok = EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, data, static_cast<int>(size)) == 1;
        written = n;
    }
    // The tag can be fetched only after the final call.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher.data() + written, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, cipher.data() + size) == 1;
    if (!ok) {
        set_error(error, "encryption failed");
        return std::nullopt;
    }
    blob.insert(blob.end(), cipher.begin(), cipher.end());
    return blob;
}

std::optional<unprotected_data> unprotect(const std::uint8_t* blob, std::size_t size,
                                          std::string* error) {
    // The size is tested first, since the three header bytes are read before anything else is
    // known.
    if (size < 3 || blob[0] != blob_version) {
        set_error(error, "not a protected blob (unknown version or too short)");
        return std::nullopt;
    }
    const std::size_t description_size = (std::size_t(blob[1]) << 8) | blob[2];
    const std::size_t aad_size = 3 + description_size;
    // Makes the subtraction below safe from wrapping. A 44-byte blob with a 3-byte description has
    // 6 bytes of header and leaves 44 - 6 - 12 - 16 = 10 of ciphertext.
    if (size < aad_size + nonce_size + tag_size) {
        set_error(error, "protected blob is truncated");
        return std::nullopt;
    }
    const std::uint8_t* nonce = blob + aad_size;
    const std::uint8_t* cipher = nonce + nonce_size;
    const std::size_t cipher_size = size - aad_size - nonce_size - tag_size;
    if (cipher_size > static_cast<std::size_t>(INT32_MAX)) {
        set_error(error, "protected blob too large");
        return std::nullopt;
    }
    std::uint8_t tag[tag_size];
    std::memcpy(tag, cipher + cipher_size, tag_size);

    secure_bytes key;
    // No key is created here: a new one could not open an existing blob.
    int err = read_key(default_key_file(), key, error);
    if (err != 0) {
        if (err == ENOENT)
            set_error(error, "no key to unprotect with");
        return std::nullopt;
    }

    unprotected_data out;
    out.data.resize(cipher_size);
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &n, blob, static_cast<int>(aad_size)) == 1;
    int written = 0;
    // What this writes is not yet verified, so it must not leave the function before the final
    // call succeeds.
    if (ok && cipher_size > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), out.data.data(), &n, cipher,
                               static_cast<int>(cipher_size)) == 1;
        written = n;
    }
    std::uint8_t final_block[16];
    // The expected tag has to be set before the final call, which compares it with the computed
    // one.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), final_block, &n) == 1;
    (void)written;
    if (!ok) {
        set_error(error,
                  "protected blob fails authentication (damaged, or sealed under another key)");
        return std::nullopt; // out.data is wiped by its allocator
    }
    // Copied only after authentication, so the caller gets the description exactly as it was
    // sealed.
    out.description.assign(reinterpret_cast<const char*>(blob + 3), description_size);
    return out;
}

} // namespace ombi::platform::protected_storage
