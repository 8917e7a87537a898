#pragma once

#include <ombi/platform/kit/symmetric_cipher.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvel_test {

// Replaces the process's random source for the life of the object: with fixed bytes (given
// out from the start again for every call) or with a source that gives at most `limit` bytes.
class scoped_random {
public:
    explicit scoped_random(std::vector<std::uint8_t> bytes, std::size_t limit = SIZE_MAX)
        : bytes_(std::move(bytes)) {
        previous_ = ombi::platform::kit::set_random_source(
            [this, limit](std::uint8_t* out, std::size_t size) {
                std::size_t n = std::min({size, limit, bytes_.size()});
                if (n)
                    std::memcpy(out, bytes_.data(), n);
                return n;
            });
    }
    ~scoped_random() { ombi::platform::kit::set_random_source(std::move(previous_)); }
    scoped_random(const scoped_random&) = delete;
    scoped_random& operator=(const scoped_random&) = delete;

private:
    std::vector<std::uint8_t> bytes_;
    ombi::platform::kit::random_source previous_;
};

} // namespace corvel_test
