#pragma once

#include <memory>

#include <QObject>

namespace ombi::qt_util {

// A QObject that lives behind shared references: its signals carry shared pointers to itself,
// so it must never be made on the stack or owned by a Qt parent.
template <typename T>
class shared_object : public QObject, public std::enable_shared_from_this<T> {
public:
    using s_ptr = std::shared_ptr<T>;
    using w_ptr = std::weak_ptr<T>;

    shared_object(const shared_object&) = delete;
    shared_object& operator=(const shared_object&) = delete;

protected:
    shared_object() : QObject(nullptr) {}
    ~shared_object() override = default;
};

} // namespace ombi::qt_util
