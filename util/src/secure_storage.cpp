/*
 * Keeps one named secret cached in memory and stored in the current user's registry in protected
 * form. Construction checks the name and loads the value; get then answers from the cache, and set
 * updates the cache and writes through. On the way out the value becomes hexadecimal text, is
 * protected and is stored as binary; loading runs the same steps backwards. A reader-writer lock
 * guards the cached value and its saved flag.
 */
#include <ombi/util/secure_storage.h>

#include <ombi/platform/kit/digest.h>

#include <cerrno>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <stdexcept>

#include <ombi/platform/kit/spin_rw_lock.h>
#include <ombi/platform/protected_storage.h>
#include <ombi/platform/registry_store.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>
#include <ombi/util/string_helper.h>

namespace ombi::util {

using ombi::platform::registry_root;
using ombi::platform::registry_store;
using ombi::platform::registry_value;
using ombi::platform::secure_bytes;

namespace {

// Doubles the length: the byte 0x4F becomes the two characters 4F.
secure_storage::secure_string to_hex_upper(const secure_storage::secure_string& value) {
    static const char digits[] = "0123456789ABCDEF";
    secure_storage::secure_string out;
    out.reserve(value.size() * 2);
    for (char c : value) {
        // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed
        // and would index outside the digit table.
        auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// Either case is accepted; a text that is not whole hexadecimal pairs is an error.
secure_storage::secure_string from_hex(const secure_bytes& text) {
    secure_storage::secure_string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = ombi::platform::digest::hex_digit_value(static_cast<char>(text[i]));
        if (hi < 0)
            throw std::invalid_argument("non-hex input");
        // Reached when the text has an odd length and its last digit has no partner. This check
        // must come before text[i + 1] is read.
        if (i + 1 == text.size())
            throw std::invalid_argument("not enough input");
        const int lo = ombi::platform::digest::hex_digit_value(static_cast<char>(text[i + 1]));
        if (lo < 0)
            throw std::invalid_argument("non-hex input");
        // For the pair 4f this gives 4 * 16 + 15 = 79, the character O.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// What the store reports is not a system error number; these stand in for the thread's last
// error in the log lines (no such item / damaged data).
constexpr int missing_error = ENOENT;
constexpr int damaged_error = EBADMSG;

} // namespace

// Holds the cache and does the registry work. The public methods take the lock, and load and save
// rely on their caller holding it exclusively.
class secure_storage::impl {
public:
    explicit impl(const std::string& name) : value_name_(string_helper::to_u16string(name)) {
        static const std::regex allowed("[a-z_]+");
        // The whole name must match, so an empty name, a capital or a digit is refused with an
        // exception before the registry is touched.
        if (!std::regex_match(name, allowed))
            throw std::invalid_argument("the specified key contains invalid characters!");
        // Must be set before load, which looks the item up by this name.
        name_ = name;
        std::unique_lock<ombi::platform::kit::spin_rw_lock> lock(lock_);
        load();
    }

    // Returns a copy made under the shared lock, so a later set does not change what the caller
    // holds. Empty can mean never stored, unreadable or stored empty.
    secure_string get() const {
        std::shared_lock<ombi::platform::kit::spin_rw_lock> lock(lock_);
        return value_;
    }

    void set(const secure_string& value) {
        std::unique_lock<ombi::platform::kit::spin_rw_lock> lock(lock_);
        // An unchanged value skips the protect and write steps, but only if the last write
        // succeeded; after a failure the same value goes through again.
        if (value.size() == value_.size() && value == value_ && saved_)
            return;
        value_ = value;
        saved_ = save();
    }

private:
    // Each failure is logged and leaves the value empty instead of throwing, so a missing key or
    // item does not stop construction.
    void load() {
        registry_store store;
        const std::string key = ombi::app_config::secure_storage_registry_key();
        if (!store.key_exists(registry_root::current_user, key)) {
            OMBI_LOG_WARNING("util", "There is no data key in the registry!\n");
            value_.clear();
            return;
        }
        auto stored = store.query_value(registry_root::current_user, key, name_);
        if (!stored) {
            OMBI_LOG_WARNING("util", "Failed to get data length with GLE %d\n", missing_error);
            value_.clear();
            return;
        }
        std::string why;
        auto plain = ombi::platform::protected_storage::unprotect(stored->data.data(),
                                                                  stored->data.size(), &why);
        if (!plain) {
            OMBI_LOG_WARNING("util", "Failed to unprotect data with GLE %d\n", damaged_error);
            OMBI_LOG_DEBUG("util", "%s\n", why.c_str());
            value_.clear();
            return;
        }
        // A damaged item must not take its owner down with it: it reads as absent, and the
        // next set writes it again.
        try {
            value_ = from_hex(plain->data);
        } catch (const std::invalid_argument& e) {
            OMBI_LOG_WARNING("util", "Failed to decode the protected data: %s\n", e.what());
            value_.clear();
        }
    }

    // The value stays cached when it cannot be written: the caller still needs the secret it
    // just set, and a later set of the same value tries the write again.
    bool save() {
        const secure_string hex = to_hex_upper(value_);
        std::string why;
        // Protection comes before any registry change, so a failure here leaves the stored item as
        // it was.
        auto blob = ombi::platform::protected_storage::protect(
            reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size(),
            ombi::app_config::secure_storage_description(), &why);
        if (!blob) {
            OMBI_LOG_WARNING("util", "Failed to protect data with GLE:%d\n", damaged_error);
            OMBI_LOG_DEBUG("util", "%s\n", why.c_str());
            return false;
        }
        registry_store store;
        const std::string key = ombi::app_config::secure_storage_registry_key();
        // The key has to exist before the value is set, since set_value below is called with its
        // create argument false.
        if (!store.create_key(registry_root::current_user, key)) {
            OMBI_LOG_WARNING("util", "Failed to create home for safe data @%s\n", key.c_str());
            return false;
        }
        if (!store.set_value(registry_root::current_user, key, name_,
                             registry_value::from_binary(std::move(*blob)), false)) {
            OMBI_LOG_WARNING("util", "Failed to set the protected value for %s\n", name_.c_str());
            return false;
        }
        return true;
    }

    // Mutable because get is const and still has to take the shared lock.
    mutable ombi::platform::kit::spin_rw_lock lock_;
    std::u16string value_name_;
    std::string name_;
    secure_string value_;
    // False while the cached value differs from what the store holds.
    bool saved_ = true;
};

secure_storage::secure_storage(const std::string& name) : impl_(std::make_unique<impl>(name)) {}
// Defined here, where impl is a complete type, as the unique_ptr needs that to delete it.
secure_storage::~secure_storage() = default;

secure_storage::secure_string secure_storage::get() const {
    return impl_->get();
}
void secure_storage::set(const secure_string& value) {
    impl_->set(value);
}

} // namespace ombi::util
