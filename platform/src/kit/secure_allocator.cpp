#include <ombi/platform/kit/secure_allocator.h>

#include <cstdlib>
#include <openssl/crypto.h>
#include <sys/mman.h>

namespace ombi::platform {

void secure_wipe(void* p, std::size_t bytes) noexcept {
    if (p && bytes)
        OPENSSL_cleanse(p, bytes);
}

namespace detail {

void* secure_allocate(std::size_t bytes) {
    if (bytes == 0)
        bytes = 1;
    void* p = std::calloc(1, bytes);
    if (!p)
        throw std::bad_alloc();
    // Best effort: the lock limit of an ordinary user is small, and a secret that may be
    // swapped out is still better than no secret at all.
    (void)::mlock(p, bytes);
    return p;
}

void secure_deallocate(void* p, std::size_t bytes) noexcept {
    if (!p)
        return;
    if (bytes == 0)
        bytes = 1;
    OPENSSL_cleanse(p, bytes);
    (void)::munlock(p, bytes);
    std::free(p);
}

} // namespace detail
} // namespace ombi::platform
