#pragma once

namespace ombi::util {

// Base of objects that have an identity of their own and must not be copied or moved.
class non_copyable {
protected:
    non_copyable() = default;
    ~non_copyable() = default;

public:
    non_copyable(const non_copyable&) = delete;
    non_copyable& operator=(const non_copyable&) = delete;
};

} // namespace ombi::util
