/*
 * Keeps typed values by enum id in three process-wide stores, for option, status and telemetry
 * flags, each created at its first use. A setter builds the whole tagged value and locks the
 * store's mutex just to put it in the map, so a reader meets the old value or the new one. A
 * getter copies the value out and answers false when the id is absent or holds another kind. Text
 * under a secure id is masked in the log and held in a secure string. Change handlers of status
 * flags run when notify_change is called, not from the setters here.
 */
#include <ombi/corvel/flags.h>
#include <ombi/corvel/log.h>

#include <ombi/platform/kit/host_id.h>

#include <cstring>
#include <functional>
#include <memory>

namespace ombi::corvel {

namespace {

// The log formats print ids with %d, so the enum is turned into an int to match.
template <typename E>
int flag_number(E id) {
    return static_cast<int>(id);
}

void flags_wipe(std::string& text) {
    if (!text.empty())
        std::memset(&text[0], 0, text.size());
    text.clear();
}

} // namespace

template <typename E>
bool corvel_flags<E>::has(E id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.count(id) != 0;
}

// Kinds are not converted: a flag that set_number stored as 1 is no boolean here, so the call
// answers false and leaves `out` as it was.
template <typename E>
bool corvel_flags<E>::get_boolean(E id, bool& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != flag_value::KIND_BOOLEAN)
        return false;
    out = it->second.number != 0;
    return true;
}

// Takes no lock itself, because the 64-bit overload it calls locks the same non-recursive mutex.
// Narrowing keeps the low 32 bits: a stored 4294967297 reads as 1.
template <typename E>
bool corvel_flags<E>::get_number(E id, std::uint32_t& out) const {
    std::uint64_t wide;
    if (!get_number(id, wide))
        return false;
    out = static_cast<std::uint32_t>(wide);
    return true;
}

template <typename E>
bool corvel_flags<E>::get_number(E id, std::int32_t& out) const {
    std::uint64_t wide;
    if (!get_number(id, wide))
        return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
    return true;
}

template <typename E>
bool corvel_flags<E>::get_number(E id, std::uint64_t& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != flag_value::KIND_NUMBER)
        return false;
    out = it->second.number;
    return true;
}

template <typename E>
bool corvel_flags<E>::get_text(E id, std::string& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != flag_value::KIND_TEXT)
        return false;
    if (it->second.secure) {
        const auto& s = it->second.secure_text;
        out.assign(s.c_str()); // up to the first zero byte
    } else {
        out = it->second.text;
    }
    return true;
}

template <typename E>
bool corvel_flags<E>::get_secure_text(E id, platform::secure_string& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != flag_value::KIND_TEXT)
        return false;
    // Secure text is copied up to its first zero byte, plain text by its full length with any zero
    // bytes in it.
    if (it->second.secure)
        out.assign(it->second.secure_text.c_str());
    else
        out.assign(it->second.text.begin(), it->second.text.end());
    return true;
}

template <typename E>
void corvel_flags<E>::set_boolean(E id, bool value) {
    // Logged before the lock is taken: the log callback may read this store, which would deadlock
    // if its own thread already held the mutex.
    log_info("Setting flag (flag_type is %s) %d to %s.\n", type_name_, flag_number(id),
             value ? "true" : "false");
    flag_value v;
    v.number = value ? 1 : 0;
    v.kind = flag_value::KIND_BOOLEAN;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = std::move(v);
}

template <typename E>
void corvel_flags<E>::set_number(E id, std::uint64_t value) {
    log_info("Setting flag (flag_type is %s) %d to %llu.\n", type_name_, flag_number(id),
             static_cast<unsigned long long>(value));
    flag_value v;
    v.number = value;
    v.kind = flag_value::KIND_NUMBER;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = std::move(v);
}

// Shares KIND_NUMBER with set_number, so the sign lives in the bits: -1 is stored as
// 18446744073709551615, and the signed 32-bit getter makes -1 again from the low half, 4294967295.
template <typename E>
void corvel_flags<E>::set_signed(E id, std::int64_t value) {
    log_info("Setting flag (flag_type is %s) %d to %lld.\n", type_name_, flag_number(id),
             static_cast<long long>(value));
    flag_value v;
    v.number = static_cast<std::uint64_t>(value);
    v.kind = flag_value::KIND_NUMBER;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = std::move(v);
}

template <typename E>
void corvel_flags<E>::set_text(E id, std::string&& value) {
    const bool secure = secure_ids_.count(id) != 0;
    // Must come before the value is moved or wiped below, as the log line still reads it.
    log_info("Setting flag (flag_type is %s) %d to \"%s\" (secure: %d).\n", type_name_,
             flag_number(id), secure ? secure_flag_mask : value.c_str(), secure ? 1 : 0);
    flag_value v;
    v.kind = flag_value::KIND_TEXT;
    v.secure = secure;
    if (secure) {
        v.secure_text.assign(value.data(), value.size());
        flags_wipe(value);
    } else {
        v.text = std::move(value);
        // A moved-from string has unspecified content; clearing it leaves the caller an empty
        // string, as the secure branch does.
        value.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = std::move(v);
}

// Unlike the moving overload, this one leaves the caller's string untouched, so a secret in it
// remains the caller's to wipe.
template <typename E>
void corvel_flags<E>::set_text(E id, const std::string& value) {
    const bool secure = secure_ids_.count(id) != 0;
    log_info("Setting flag (flag_type is %s) %d to \"%s\" (secure: %d).\n", type_name_,
             flag_number(id), secure ? secure_flag_mask : value.c_str(), secure ? 1 : 0);
    flag_value v;
    v.kind = flag_value::KIND_TEXT;
    v.secure = secure;
    if (secure)
        v.secure_text.assign(value.data(), value.size());
    else
        v.text = value;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = std::move(v);
}

// Stored as KIND_TEXT, so get_text reads a path back in the form that path::string() gave.
template <typename E>
void corvel_flags<E>::set_path(E id, const std::filesystem::path& value) {
    const std::string text = value.string();
    log_info("Setting flag (flag_type is %s) %d to \"%s\".\n", type_name_, flag_number(id),
             text.c_str());
    flag_value v;
    v.kind = flag_value::KIND_TEXT;
    v.text = text;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = std::move(v);
}

// The template's members are defined in this source file, so a store for another flag enum needs
// its own instantiation here to link.
template class corvel_flags<option_flag>;
template class corvel_flags<status_flag>;
template class corvel_flags<telemetry_flag>;

// Runs while option_flags() holds the mutex of the stores, so nothing called from here may ask for
// a store through the accessors.
corvel_option_flags::corvel_option_flags()
    : corvel_flags("option_flag", {option_flag::host_id}, {option_flag::password}) {
    set_text(option_flag::host_id, platform::host_id());
}

// Handlers of one flag run in the order they were added, and adding the same one twice runs it
// twice. They stay until cleared, so a callback should not rely on captured objects that may die
// sooner.
void corvel_status_flags::add_change_handler(status_flag flag, change_callback callback,
                                             std::string name) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    handlers_[flag].push_back({std::move(name), std::move(callback)});
}

// A notification already under way works on its own copy of the list, so a handler can still be
// called after this returns.
void corvel_status_flags::clear_change_handlers() {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    handlers_.clear();
}

// Stops a handler from triggering itself. If a handler of flag A changes A again on the same
// thread, the nested call returns at once; a change of flag B, or of A on another thread, still
// reaches its handlers.
void corvel_status_flags::notify_change(status_flag flag) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::recursive_mutex> lock(callers_mutex_);
        auto it = active_callers_.find(flag);
        if (it != active_callers_.end() && it->second.count(self) != 0) {
            log_debug("Callback loopback prevented for thread id %zu. Crisis averted!\n",
                      std::hash<std::thread::id>()(self));
            return;
        }
    }
    // Handlers are called from a copy, with handlers_mutex_ released, so that one of them can add
    // or clear handlers without deadlock.
    std::vector<status_change_handler> copy;
    {
        std::lock_guard<std::mutex> lock(handlers_mutex_);
        auto it = handlers_.find(flag);
        if (it != handlers_.end())
            copy = it->second;
    }
    for (const auto& handler : copy) {
        log_debug("Calling status change handler for status flag %d, handler name: %s.\n",
                  flag_number(flag), handler.name.c_str());
        {
            std::lock_guard<std::recursive_mutex> lock(callers_mutex_);
            active_callers_[flag].insert(self);
        }
        // Takes the thread's mark away even when the callback throws. A mark left behind would
        // make this thread's later changes of the flag go unannounced.
        struct flags_leave {
            corvel_status_flags* store;
            status_flag flag;
            std::thread::id self;
            ~flags_leave() {
                std::lock_guard<std::recursive_mutex> lock(store->callers_mutex_);
                auto& callers = store->active_callers_[flag];
                auto it = callers.find(self);
                if (it != callers.end())
                    callers.erase(it);
            }
        } leave{this, flag, self};
        handler.callback(flag);
    }
}

namespace {

// The mutex guards the three pointers; the values inside a store are guarded by that store's own
// mutex.
struct flag_stores {
    std::mutex mutex;
    std::unique_ptr<corvel_status_flags> status;
    std::unique_ptr<corvel_option_flags> option;
    std::unique_ptr<corvel_telemetry_flags> telemetry;
};

flag_stores& flags_global() {
    static flag_stores stores;
    return stores;
}

} // namespace

corvel_option_flags& option_flags() {
    auto& g = flags_global();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.option)
        g.option = std::make_unique<corvel_option_flags>();
    return *g.option;
}

corvel_status_flags& status_flags() {
    auto& g = flags_global();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.status)
        g.status = std::make_unique<corvel_status_flags>();
    return *g.status;
}

corvel_telemetry_flags& telemetry_flags() {
    auto& g = flags_global();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.telemetry)
        g.telemetry = std::make_unique<corvel_telemetry_flags>();
    return *g.telemetry;
}

// Creates the stores ahead of their first use; one that exists already is kept with its values.
void create_flag_stores() {
    status_flags();
    option_flags();
    telemetry_flags();
}

// Values and change handlers go with the stores, and references obtained earlier dangle, so no
// thread may still be using one. A later accessor call makes a fresh store, where handlers have to
// be added again.
void destroy_flag_stores() {
    auto& g = flags_global();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.status.reset();
    g.option.reset();
    g.telemetry.reset();
}

} // namespace ombi::corvel
