#pragma once

namespace ombi::util {

// Root of the application's shared objects: gives them a virtual destructor so they can
// be released through any of their bases.
class base_object {
public:
    virtual ~base_object() = default;

protected:
    base_object() = default;
    base_object(const base_object&) = default;
    base_object& operator=(const base_object&) = default;
};

} // namespace ombi::util
