#pragma once

#include <memory>

namespace ombi::util {

// std::enable_shared_from_this with shorter names. Only valid once the object is owned by
// a std::shared_ptr (shared_object::create makes sure of that); before, self() throws
// std::bad_weak_ptr and weak_self() is empty.
template <typename T>
class enable_shared_from_this : public std::enable_shared_from_this<T> {
public:
    std::shared_ptr<T> self() { return this->shared_from_this(); }
    std::shared_ptr<const T> self() const { return this->shared_from_this(); }
    std::weak_ptr<T> weak_self() { return this->weak_from_this(); }
    std::weak_ptr<const T> weak_self() const { return this->weak_from_this(); }

protected:
    enable_shared_from_this() = default;
    ~enable_shared_from_this() = default;
};

} // namespace ombi::util
