/*
 * Holds what the HID backends have in common: logging, the mapping from errno to system error
 * numbers, the event that stops a blocked read, and the choice and making of a backend. The
 * backend for the process is chosen on the first request, from the environment or a configured
 * value, and the outcome is kept under a mutex for later callers, a failure included.
 */
#include "ombi/platform/hid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "backend_source.h"
#include "hid_log.h"
#include "ombi/platform/hid_hidraw.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/platform/kit/logger_mgr.h"

namespace ombi::platform::hid {

namespace detail {

bool hid_would_log(std::uint32_t level) {
    return kit::global_logger_mgr::might_log(level);
}

void hid_log_line(std::uint32_t level, const char* function, int line, const std::string& message) {
    kit::global_logger_mgr::instance()->log(log_channel, level, __FILE__, function, line, "",
                                            message + "\n");
}

// Text beyond 511 characters is cut off, as vsnprintf keeps the last byte of the buffer for the
// terminator.
void hid_logf(std::uint32_t level, const char* function, int line, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    hid_log_line(level, function, line, buffer);
}

} // namespace detail

// The first group gathers the errors that mean the device is gone. The hidraw backend turns
// ERROR_DEVICE_NOT_CONNECTED into its not_connected status, so moving an errno in or out of the
// group changes which failures mark a device as lost.
int system_error_from_errno(int errno_value) {
    switch (errno_value) {
    case 0: return ERROR_SUCCESS;
    case ENODEV:
    case ENXIO:
    case EIO:
    case EPIPE:
    case ESHUTDOWN:
    case ECONNRESET: return ERROR_DEVICE_NOT_CONNECTED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
    }
}

// The instance field takes no part, so the same device plugged into the same port again compares
// equal to its earlier appearance.
bool interface_info::operator==(const interface_info& o) const {
    return path == o.path && vendor_id == o.vendor_id && product_id == o.product_id &&
           version == o.version && product == o.product && bus_type == o.bus_type &&
           usage_page == o.usage_page && usage == o.usage &&
           input_report_length == o.input_report_length &&
           output_report_length == o.output_report_length &&
           feature_report_length == o.feature_report_length &&
           output_report_ids == o.output_report_ids && input_report_ids == o.input_report_ids &&
           input_capabilities == o.input_capabilities &&
           output_capabilities == o.output_capabilities && parent_id == o.parent_id;
}

stop_event::stop_event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without it no read could ever be stopped; that is not a state to run on.
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd for a HID stop event");
}

stop_event::~stop_event() {
    ::close(fd_);
}

void stop_event::set() {
    // The flag is set before the descriptor is raised: a reader woken by poll then finds is_set()
    // true.
    set_.store(true);
    // The counter only says "set"; a full counter (never reached) is still set.
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void stop_event::reset() {
    set_.store(false);
    std::uint64_t value = 0;
    // One read clears the counter after any number of sets; on an event that was not set the
    // nonblocking read fails at once with EAGAIN.
    while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool stop_event::is_set() const {
    return set_.load();
}

// The match is exact and case-sensitive: "Sim" gives no kind, which process_backend reports along
// with the text and its origin.
std::optional<backend_kind> parse_backend_kind(std::string_view name) {
    if (name == "hidraw")
        return backend_kind::hidraw;
    if (name == "sim")
        return backend_kind::sim;
    return std::nullopt;
}

std::string_view backend_kind_name(backend_kind kind) {
    return kind == backend_kind::hidraw ? "hidraw" : "sim";
}

backend_choice choose_backend(const char* env_value, const std::string* file_value) {
    return to_backend_choice<backend_choice>(
        choose_backend_source(backend_env, env_value, backend_key, file_value), parse_backend_kind);
}

bool hidraw_available() {
#if defined(OMBI_HAVE_LIBUDEV)
    return true;
#else
    return false;
#endif
}

// Null means that the hidraw system could not be made; the reason has been logged by then.
std::shared_ptr<backend> make_backend(backend_kind kind, clock& time) {
    if (kind == backend_kind::sim)
        return std::make_shared<sim_backend>(time);
    auto system = make_udev_hidraw_system();
    if (!system) {
        // A build with the backend has logged why its library cannot be used.
        if (!hidraw_available())
            OMBI_HID_LOG(kit::LOG_LEVEL_ERROR,
                         "the hidraw HID backend is not in this build (it was built without "
                         "libudev)");
        return nullptr;
    }
    return make_hidraw_backend(std::move(system), time);
}

namespace {

std::mutex process_mutex;
// Kept apart from the pointer because null is also a lasting outcome: after a failed choice, later
// calls return null without trying or logging again.
bool process_chosen = false;
std::shared_ptr<backend> process_instance;

} // namespace

// The lock is held while the backend is made, so callers arriving together wait for the first one
// and get the same instance.
std::shared_ptr<backend> process_backend() {
    std::lock_guard<std::mutex> lock(process_mutex);
    if (process_chosen)
        return process_instance;
    process_chosen = true;
    std::string error;
    std::optional<backend_source> source = process_backend_source(backend_env, backend_key, error);
    if (!source) {
        OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "no HID backend: %s", error.c_str());
        return nullptr;
    }
    const backend_choice choice =
        to_backend_choice<backend_choice>(std::move(*source), parse_backend_kind);
    if (!choice.kind) {
        OMBI_HID_LOG(kit::LOG_LEVEL_ERROR,
                     "no HID backend: %s names \"%s\", which is neither \"hidraw\" nor \"sim\"",
                     choice.origin.c_str(), choice.text.c_str());
        return nullptr;
    }
    OMBI_HID_LOG(kit::LOG_LEVEL_INFO, "HID backend \"%s\" (from %s)", choice.text.c_str(),
                 choice.origin.c_str());
    process_instance = make_backend(*choice.kind);
    return process_instance;
}

// Makes the process-wide choice if nobody has yet. Null when there is no backend or it is not the
// simulated one.
std::shared_ptr<sim_backend> process_sim_backend() {
    return std::dynamic_pointer_cast<sim_backend>(process_backend());
}

} // namespace ombi::platform::hid
