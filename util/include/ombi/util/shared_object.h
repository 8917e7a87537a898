#pragma once

#include <memory>
#include <utility>

#include "ombi/util/base_object.h"
#include "ombi/util/enable_shared_from_this.h"
#include "ombi/util/non_copyable.h"

namespace ombi::util {

// Base of objects that live behind shared references (queues, requests, registration
// records ...). T is the type the shared references point to: an implementation class
// usually passes its interface, so self() yields std::shared_ptr<interface>.
template <typename T>
class shared_object : public base_object, public non_copyable, public enable_shared_from_this<T> {
public:
    using ptr = std::shared_ptr<T>;
    using weak_ptr = std::weak_ptr<T>;

    // Constructs a U (T or a class derived from T) owned by a shared reference, so that
    // self() works from then on. U's constructor may be protected if U befriends
    // shared_object<T>.
    template <typename U = T, typename... Args>
    static std::shared_ptr<U> create(Args&&... args) {
        return std::shared_ptr<U>(new U(std::forward<Args>(args)...));
    }

protected:
    shared_object() = default;
    ~shared_object() override = default;
};

} // namespace ombi::util
