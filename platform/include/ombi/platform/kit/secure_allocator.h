#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

// An allocator for secrets: memory is locked in RAM where the system allows it (best
// effort) and wiped before it is freed, so a secret does not linger in freed heap or swap.

namespace ombi::platform {

namespace detail {
void* secure_allocate(std::size_t bytes);
void secure_deallocate(void* p, std::size_t bytes) noexcept;
} // namespace detail

template <typename T>
class secure_allocator {
public:
    using value_type = T;

    secure_allocator() noexcept = default;
    template <typename U>
    secure_allocator(const secure_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(detail::secure_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::secure_deallocate(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const secure_allocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const secure_allocator<U>&) const noexcept {
        return false;
    }
};

using secure_string = std::basic_string<char, std::char_traits<char>, secure_allocator<char>>;
using secure_bytes = std::vector<std::uint8_t, secure_allocator<std::uint8_t>>;

// Wipes memory in a way the compiler does not remove.
void secure_wipe(void* p, std::size_t bytes) noexcept;

} // namespace ombi::platform
