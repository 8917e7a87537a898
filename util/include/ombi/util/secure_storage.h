#pragma once

#include <memory>
#include <string>

#include <ombi/platform/kit/secure_allocator.h>

// One named secret of the current user, kept protected for that user in the registry store
// under "HKEY_CURRENT_USER\Software\Ombrisk\OmbiQuen\Data".

namespace ombi::util {

class secure_storage {
public:
    using secure_string = ombi::platform::secure_string;

    // `name` must consist of the letters a-z and "_" (std::invalid_argument otherwise). Loads
    // the item; a missing, unreadable or undecodable item gives an empty value.
    explicit secure_storage(const std::string& name);
    virtual ~secure_storage();
    secure_storage(const secure_storage&) = delete;
    secure_storage& operator=(const secure_storage&) = delete;

    secure_string get() const;
    // Saves the value when it differs from the one held or the last save failed. A failed save
    // keeps the value held, so get() still returns it.
    void set(const secure_string& value);

    class impl;

private:
    std::unique_ptr<impl> impl_;
};

} // namespace ombi::util
