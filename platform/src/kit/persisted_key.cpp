/*
 * Keeps named AES-256 keys as files in the key folder and encrypts or decrypts whole blocks with
 * them in CBC mode. create makes a random key and stores it, open loads it again, and both hand
 * out a key object that works from bytes in memory without going back to the file. Results are
 * status codes, and the key pointer stays empty on failure. Process-wide fault hooks, guarded by
 * one mutex, can make an operation return a chosen status before it does any work.
 */
#include <ombi/platform/kit/persisted_key.h>

#include <cerrno>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/platform/protected_storage.h>

namespace ombi::platform::kit::persisted_key {

namespace {

constexpr std::size_t persisted_key_size = 32;

std::mutex& persisted_hooks_mutex() {
    static std::mutex m;
    return m;
}
fault_hooks& persisted_hooks() {
    static fault_hooks h;
    return h;
}
fault_hooks persisted_hooks_copy() {
    // Callers test a snapshot, so the mutex is not held while a key operation runs.
    std::lock_guard<std::mutex> lock(persisted_hooks_mutex());
    return persisted_hooks();
}
// Takes one "buffer too small" answer when one is left.
bool persisted_take_too_small(std::size_t& extra) {
    // Test and decrement share one lock, so with one answer left only one of two threads gets it.
    std::lock_guard<std::mutex> lock(persisted_hooks_mutex());
    if (persisted_hooks().too_small_answers <= 0)
        return false;
    --persisted_hooks().too_small_answers;
    extra = persisted_hooks().too_small_extra;
    return true;
}

bool persisted_valid_name(const std::string& name) {
    if (name.empty() || name.size() > 200)
        return false;
    // Neither '/' nor '.' passes, so a checked name cannot lead key_file out of the key folder.
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'))
            return false;
    return true;
}

struct persisted_ctx_deleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

} // namespace

std::filesystem::path key_file(const std::string& name) {
    // The name is not checked here; open and create do that before they call this.
    return protected_storage::default_key_file().parent_path() / (name + ".key");
}

std::int32_t key::get_block_length(std::uint32_t& out) const {
    if (const auto status = persisted_hooks_copy().block_length_status; status != 0)
        return status;
    out = block_length;
    return STATUS_OK;
}

std::int32_t key::encrypt(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                          std::size_t out_size, std::size_t& written) const {
    if (const auto status = persisted_hooks_copy().encrypt_status; status != 0)
        return status;
    return run(true, in, size, out, out_size, written);
}

std::int32_t key::decrypt(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                          std::size_t out_size, std::size_t& written) const {
    if (const auto status = persisted_hooks_copy().decrypt_status; status != 0)
        return status;
    return run(false, in, size, out, out_size, written);
}

std::int32_t key::run(bool encrypting, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                      std::size_t out_size, std::size_t& written) const {
    written = 0;
    // Padding is off, so only whole blocks can be processed. The INT32_MAX limit keeps the later
    // cast to int in range.
    if (size % block_length != 0 || size > static_cast<std::size_t>(INT32_MAX) ||
        material_.size() != persisted_key_size)
        return STATUS_INVALID_PARAMETER;
    std::size_t extra = 0;
    // A real shortage is tested first and so does not use up an injected answer. For 32 bytes into
    // a 16-byte buffer, written reports 32; an injected answer adds its extra to the size.
    if (out_size < size || persisted_take_too_small(extra)) {
        written = size + extra;
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (size == 0)
        return STATUS_OK;
    std::unique_ptr<EVP_CIPHER_CTX, persisted_ctx_deleter> ctx(EVP_CIPHER_CTX_new());
    const std::uint8_t iv[16] = {};
    int n = 0, tail = 0;
    const bool ok = ctx &&
                    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, material_.data(), iv,
                                      encrypting ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) == 1 &&
                    EVP_CipherFinal_ex(ctx.get(), out + n, &tail) == 1;
    if (!ok)
        return STATUS_FAIL;
    written = static_cast<std::size_t>(n + tail);
    return STATUS_OK;
}

std::int32_t open(const std::string& name, std::unique_ptr<key>& out) {
    out.reset();
    if (const auto status = persisted_hooks_copy().open_status; status != 0)
        return status;
    if (!persisted_valid_name(name))
        return STATUS_INVALID_PARAMETER;
    std::string content;
    file_status st;
    open_folder folder;
    int err = protected_storage::open_key_folder(false, folder);
    if (err == 0)
        err = read_private_file_in(folder, key_file(name).filename().string(), content, 4096,
                                   file_owner::effective_user, &st);
    // ENOENT from either step, folder or file, has its own status, so a caller can tell an absent
    // key from one that cannot be used.
    if (err == ENOENT)
        return STATUS_BAD_KEYSET;
    if (err != 0) {
        secure_wipe(content.data(), content.size());
        return STATUS_PERM;
    }
    // Someone else may know a key that others could read, and a key of another length is not
    // one of ours.
    const bool usable = (st.mode & 07777) == 0600 && content.size() == persisted_key_size;
    // Copied and wiped before the verdict is acted on, so the plain string is cleared on the
    // refusing path as well.
    secure_bytes material(content.begin(), content.end());
    secure_wipe(content.data(), content.size());
    if (!usable)
        return STATUS_PERM;
    out = std::make_unique<key>(std::move(material));
    return STATUS_OK;
}

std::int32_t create(const std::string& name, std::unique_ptr<key>& out) {
    out.reset();
    if (const auto status = persisted_hooks_copy().create_status; status != 0)
        return status;
    if (!persisted_valid_name(name))
        return STATUS_INVALID_PARAMETER;
    const auto file = key_file(name);
    open_folder folder;
    if (protected_storage::open_key_folder(true, folder) != 0)
        return STATUS_FAIL;
    secure_bytes material(persisted_key_size);
    if (RAND_bytes(material.data(), static_cast<int>(material.size())) != 1)
        return STATUS_FAIL;
    std::string content(material.begin(), material.end());
    // Creation is exclusive: when two callers race for one name, the loser gets STATUS_EXISTS, its
    // own random bytes are dropped, and the stored key is not overwritten.
    const int err = create_file_exclusively_in(folder, file.filename().string(), content, 0600);
    secure_wipe(content.data(), content.size());
    if (err == EEXIST)
        return STATUS_EXISTS;
    if (err != 0)
        return STATUS_FAIL;
    // Handed out only after the file is stored, so nothing gets encrypted under a key that was not
    // saved.
    out = std::make_unique<key>(std::move(material));
    return STATUS_OK;
}

void set_fault_hooks(const fault_hooks& hooks) {
    std::lock_guard<std::mutex> lock(persisted_hooks_mutex());
    persisted_hooks() = hooks;
}

void clear_fault_hooks() {
    set_fault_hooks(fault_hooks{});
}

} // namespace ombi::platform::kit::persisted_key
