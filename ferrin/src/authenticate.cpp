#include "ombi/ferrin/authenticate.h"
#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace ferrin {

namespace {

// The file is read in pieces this large: big enough that reading costs little beside the
// digest, small enough that a payload of any size is never held in memory.
constexpr std::size_t k_verify_piece = 1 << 20;

constexpr std::uint8_t k_not_base64 = 0xff;

// The longest name a memory file may be given (the kernel's 249 bytes).
constexpr std::size_t auth_memfd_name_max = 249;
// MFD_EXEC, which the system's headers may not name yet.
constexpr unsigned auth_mfd_exec = 0x0010U;

constexpr std::array<std::uint8_t, 256> make_base64_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = k_not_base64;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr std::array<std::uint8_t, 256> k_base64_table = make_base64_table();

struct auth_fd {
    int fd = -1;
    explicit auth_fd(int f) : fd(f) {}
    ~auth_fd() {
        if (fd >= 0)
            ::close(fd);
    }
    auth_fd(const auth_fd&) = delete;
    auth_fd& operator=(const auth_fd&) = delete;
};

int auth_open(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// Reads up to `size` bytes; the count read, or -1.
ssize_t auth_read(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

struct pkey_deleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct md_ctx_deleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct bio_deleter {
    void operator()(BIO* b) const { BIO_free(b); }
};

// The PEM public key of the key file; null when there is none. A key file that others may
// write could name any key at all, so it is refused.
std::unique_ptr<EVP_PKEY, pkey_deleter> auth_load_key(const std::string& path) {
    const auth_fd file(auth_open(path));
    if (file.fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size > 64 * 1024)
        return nullptr;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (auth_read(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return nullptr;
    std::unique_ptr<BIO, bio_deleter> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, pkey_deleter>(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

enum class auth_signature { loaded, unreadable, not_base64 };

auth_signature auth_load_signature(const std::string& path, std::vector<std::uint8_t>& out) {
    // Within the download folder the run opened first, no link followed at the name.
    const auth_fd file(fileSystem::openForReading(path));
    if (file.fd < 0)
        return auth_signature::unreadable;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max_signature_file_size)
        return auth_signature::unreadable;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (auth_read(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return auth_signature::unreadable;
    switch (Verifier::DecodeSignature(text, out)) {
    case Verifier::signature_text::decoded: return auth_signature::loaded;
    case Verifier::signature_text::too_long: return auth_signature::unreadable;
    default: return auth_signature::not_base64;
    }
}

// A memory file that may be sealed and executed. Asked for as executable where the kernel knows
// the flag (Linux 6.3 on): there a memory file may otherwise be made unexecutable, and sealed so,
// by the system's setting; an older kernel refuses the flag it does not know.
int auth_memfd_create(const std::string& name) {
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | auth_mfd_exec);
    if (fd >= 0 || errno != EINVAL)
        return fd;
    return ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// `check`'s result; ApiFailure when it throws.
template <typename F>
AuthenticateResult auth_guarded(F&& check) {
    try {
        return check();
    } catch (const std::exception&) {
        return AuthenticateResult::ApiFailure;
    }
}

} // namespace

namespace Verifier {

signature_text DecodeSignature(std::string_view text, std::vector<std::uint8_t>& signature) {
    signature.clear();
    if (text.size() > max_signature_file_size)
        return signature_text::too_long;
    if (text.size() % 4 != 0)
        return signature_text::not_base64;
    signature.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(text[at + i]);
            if (c == '=' && last && i >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const std::uint8_t value = k_base64_table[c];
            if (value == k_not_base64 || padding > 0) // nothing may follow the padding
                return signature.clear(), signature_text::not_base64;
            group = (group << 6) | value;
        }
        signature.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            signature.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            signature.push_back(static_cast<std::uint8_t>(group));
    }
    return signature_text::decoded;
}

} // namespace Verifier

VerifiedPackage::~VerifiedPackage() {
    if (fd_ >= 0)
        ::close(fd_);
}

VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

std::string VerifiedPackage::name() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

AuthenticateData::AuthenticateData(std::string data_path, std::string signature_path,
                                   std::string public_key_path)
    : data_path_(std::move(data_path)), signature_path_(std::move(signature_path)),
      public_key_path_(std::move(public_key_path)) {}

AuthenticateResult AuthenticateData::Authenticate() {
    return auth_guarded([&] {
        // Within the download folder the run opened first, no link followed at the name.
        const auth_fd data(fileSystem::openForReading(data_path_));
        if (data.fd < 0)
            return AuthenticateResult::ApiFailure;
        return verify(data.fd, nullptr);
    });
}

AuthenticateResult AuthenticateData::Authenticate(std::string& verified, std::size_t max_verified) {
    verified.clear();
    const AuthenticateResult result = auth_guarded([&] {
        const auth_fd data(fileSystem::openForReading(data_path_));
        if (data.fd < 0)
            return AuthenticateResult::ApiFailure;
        return verify(data.fd, [&](const char* piece, std::size_t size) {
            if (verified.size() + size > max_verified)
                return AuthenticateResult::Mismatch;
            verified.append(piece, size);
            return AuthenticateResult::Success;
        });
    });
    if (result != AuthenticateResult::Success)
        verified.clear();
    return result;
}

AuthenticateResult AuthenticateData::Authenticate(VerifiedPackage& package,
                                                  std::uint64_t max_size) {
    package = VerifiedPackage();
    return auth_guarded([&] { return hold(package, max_size); });
}

AuthenticateResult AuthenticateData::hold(VerifiedPackage& package, std::uint64_t max_size) {
    std::string why;
    const auth_fd data(fileSystem::openPackage(data_path_, why));
    if (data.fd < 0) {
        FERRIN_LOG_ERROR << "Refusing the package " << data_path_ << ": " << why;
        return AuthenticateResult::ApiFailure;
    }
    // The copy is what runs: made while the file is read to be checked, so that the bytes
    // checked are the bytes run, whatever is done to the file (or at its name) afterwards.
    std::string name = data_path_.substr(data_path_.find_last_of('/') + 1);
    if (name.size() > auth_memfd_name_max)
        name.resize(auth_memfd_name_max);
    const auth_fd copy(auth_memfd_create(name));
    if (copy.fd < 0) {
        FERRIN_LOG_ERROR << "Cannot hold a copy of " << data_path_ << ": " << std::strerror(errno);
        return AuthenticateResult::ApiFailure;
    }
    std::uint64_t copied = 0;
    const AuthenticateResult result = verify(data.fd, [&](const char* piece, std::size_t size) {
        if (copied + size > max_size) {
            FERRIN_LOG_ERROR << "Refusing the package " << data_path_ << ": more than " << max_size
                             << " bytes";
            return AuthenticateResult::Mismatch;
        }
        if (!fileSystem::writeWhole(copy.fd, piece, size)) {
            FERRIN_LOG_ERROR << "Cannot hold a copy of " << data_path_ << ": "
                             << std::strerror(errno);
            return AuthenticateResult::ApiFailure;
        }
        copied += size;
        return AuthenticateResult::Success;
    });
    if (result != AuthenticateResult::Success)
        return result;
    // Sealed before it is used: nothing may write it, nor grow or shrink it, nor lift the seals.
    // It is then held through a read-only descriptor alone, so that no descriptor that may
    // write it stands in the way of its start.
    int reopened = -1;
    if (::fchmod(copy.fd, 0700) != 0 ||
        ::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0 ||
        (reopened = ::open(("/proc/self/fd/" + std::to_string(copy.fd)).c_str(),
                           O_RDONLY | O_CLOEXEC)) < 0) {
        FERRIN_LOG_ERROR << "Cannot seal the copy of " << data_path_ << ": "
                         << std::strerror(errno);
        return AuthenticateResult::ApiFailure;
    }
    package.fd_ = reopened;
    package.path_ = data_path_;
    return AuthenticateResult::Success;
}

AuthenticateResult AuthenticateData::verify(int data_fd, const piece_sink& sink) {
    try {
        const auto key = auth_load_key(public_key_path_);
        if (!key)
            return AuthenticateResult::ApiFailure;
        std::vector<std::uint8_t> signature;
        switch (auth_load_signature(signature_path_, signature)) {
        case auth_signature::unreadable: return AuthenticateResult::ApiFailure;
        case auth_signature::not_base64: return AuthenticateResult::Mismatch;
        case auth_signature::loaded: break;
        }
        std::unique_ptr<EVP_MD_CTX, md_ctx_deleter> ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
            return AuthenticateResult::ApiFailure;
        std::vector<std::uint8_t> piece(k_verify_piece);
        for (;;) {
            const ssize_t n = auth_read(data_fd, piece.data(), piece.size());
            if (n < 0)
                return AuthenticateResult::ApiFailure;
            if (n == 0)
                break;
            if (EVP_DigestVerifyUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n)) != 1)
                return AuthenticateResult::ApiFailure;
            if (sink) {
                const AuthenticateResult kept =
                    sink(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(n));
                if (kept != AuthenticateResult::Success)
                    return kept;
            }
            if (static_cast<std::size_t>(n) < piece.size())
                break;
        }
        const int verdict = EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size());
        ERR_clear_error(); // a refused signature leaves its reasons queued
        return verdict == 1 ? AuthenticateResult::Success : AuthenticateResult::Mismatch;
    } catch (const std::exception&) {
        return AuthenticateResult::ApiFailure;
    }
}

AuthenticateFile::AuthenticateFile(const std::string& data_file, const std::string& signature_file,
                                   const std::string& key_file)
    : AuthenticateData(data_file, signature_file, key_file) {}

} // namespace ferrin
