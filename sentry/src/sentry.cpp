/*
 * Takes breadcrumbs and events from the program, scrubs their message texts and passes them to the
 * crash kit once the user has agreed. Until the kit runs, both wait in bounded queues, which a
 * successful start empties into it. An event then passes a random roll, gets a stack trace and is
 * captured only after a fresh consent check, whose answer arrives later through the port. One
 * read-write lock guards the started flag, the queues and the user name. The public class owns the
 * shared implementation, while the installed sink refers to it weakly, so reports made through the
 * sink after its end are dropped.
 */
#include "ombi/crash_reporting/sentry.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/spin_rw_lock.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/app_config.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging.h>
#include <ombi/util/path_utils.h>
#include <ombi/util/platform.h>
#include <ombi/util/reference_counter.h>

#include "ombi/crash_reporting/scrub.h"

namespace ombi::crash_reporting {

namespace kit = ombi::platform::crash_kit;
namespace fs = std::filesystem;

namespace {

constexpr const char* channel = "global";
constexpr std::size_t max_pending_events = 10;
// The kit keeps the latest 100 breadcrumbs; while it is not running we keep as many, so
// that a program that never starts the kit (no consent, no DSN) does not grow without end.
constexpr std::size_t max_pending_breadcrumbs = kit::max_breadcrumbs_limit;
// Highest roll that still goes out. Warnings and errors roll in [0, 1), so about one in ten
// passes; infos roll in [0, 10), so about one in a hundred does.
constexpr float send_threshold = 0.1f;

// Without a features instance the answer is false, so reporting is not held back.
bool sentry_disabled() {
    auto* flags = util::feature_flags::features::instance();
    return flags && flags->is_enabled(util::feature_flags::sentry_disabled, false);
}

} // namespace

// One folder per program: stem() drops the last extension, so an executable named "agent.bin" gets
// "sentry_db_agent" below the user data folder.
fs::path database_folder() {
    return ombi::app_config::user_data_folder() /
           ("sentry_db_" + fs::path(ombi::app_config::executable_name()).stem().string());
}

fs::path handler_path() {
    return ombi::app_config::module_dir() / ombi::app_config::crash_handler_name();
}

// Lists those of the four program files that exist at the time of the call, so the result may be
// empty.
std::vector<fs::path> existing_attachments() {
    std::vector<fs::path> found;
    const fs::path candidates[] = {
        ombi::app_config::settings_json_path(), ombi::app_config::current_json_path(),
        ombi::app_config::next_json_path(), ombi::app_config::installation_json_path()};
    for (const auto& file : candidates) {
        std::error_code ec;
        // The error_code overload does not throw on a file system error; a file that cannot be
        // examined is left out like a missing one.
        if (fs::is_regular_file(file, ec))
            found.push_back(file);
    }
    return found;
}

// Always held by a shared_ptr, since shared_from_this gives the pending consent answers their own
// reference. The public methods take lock_ themselves and must not be called with it held;
// initialize, add_breadcrumb_locked and send_event expect the caller to hold it exclusively.
class sentry::impl : public std::enable_shared_from_this<sentry::impl> {
public:
    impl(std::string dsn, event_hook hook, std::unique_ptr<kit_port> port)
        : dsn_(std::move(dsn)), hook_(std::move(hook)), port_(std::move(port)) {}

    ~impl() {
        // An open check keeps this object alive through its self pointer and counts down before
        // letting go of it, so a check that was answered leaves nothing to wait for here.
        checks_.wait_until_zero();
        std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
        if (started_)
            port_->close();
        started_ = false;
        pending_events_.clear();
    }

    // With an empty DSN no consent is even asked. Otherwise the decision is made in the answer,
    // under the lock, because an opt-in change may have started the kit in the meantime; a second
    // call, such as after a resume, then only logs.
    void startup() {
        if (dsn_.empty())
            return;
        auto self = shared_from_this();
        opt_in_check([self](bool opted_in) {
            std::unique_lock<platform::kit::spin_rw_lock> lock(self->lock_);
            if (self->started_)
                OMBI_LOG_INFO(channel, "Sentry already started (did we just resume from sleep?)\n");
            else if (opted_in && !sentry_disabled())
                self->initialize();
            else if (opted_in)
                OMBI_LOG_INFO(channel, "Sentry disabled through feature flag, not initializing.\n");
            else
                OMBI_LOG_INFO(channel, "Not opted-in, skipping Sentry init.\n");
        });
    }

    // Acts only on a real change: true while running or false while stopped does nothing. After a
    // stop, new breadcrumbs and events go to the queues again and are delivered by the next
    // successful start.
    void on_opt_in_changed(bool opted_in) {
        std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
        if (sentry_disabled()) {
            OMBI_LOG_INFO(channel,
                          "Sentry disabled through feature flag, ignoring opt-in change.\n");
        } else if (opted_in && !started_) {
            OMBI_LOG_INFO(channel, "Opted in, starting Sentry.\n");
            initialize();
        } else if (!opted_in && started_) {
            OMBI_LOG_INFO(channel, "Opt in refused, stopping Sentry.\n");
            // The kit gets to end its own handler first; only what remains after close is
            // terminated by end_leftover_handlers.
            port_->close();
            started_ = false;
            end_leftover_handlers();
        }
    }

    // Tries to start the kit as if the user had opted in, then copies the program files into the
    // report folder and returns the paths of the copies. A folder that cannot be opened throws; a
    // single file that fails is reported and left out, so the list may be shorter than the set of
    // files, or empty.
    std::vector<std::string> prepare_error_report() {
        on_opt_in_changed(true);
        const auto files = existing_attachments();
        // The private temporary folder (0700, the user's own), not a shared /tmp; a link in
        // the place of its report folder is not followed.
        const fs::path base = platform::user_temp_dir();
        const fs::path folder = base / "ombi_error_report";
        platform::open_folder opened;
        if (const int err = platform::open_program_folder(base, folder.filename(), true, opened,
                                                          platform::folder_mode::keep))
            throw std::runtime_error(platform::program_folder_refusal(folder, err)); // FAULTED
        std::vector<std::string> copies;
        for (const auto& file : files) {
            const fs::path target = folder / file.filename();
            // Read without following a link in the place of the program's file (nor a second
            // name of another), and written as a new read-only file renamed over the earlier
            // copy: a link at the copy's name is replaced, never written through.
            // Its folder is walked to from the user's base data folder without following a link,
            // so a folder of the program's swapped for one has nothing of the link's target
            // copied into the report.
            std::string bytes;
            // Remains the error when `below` is empty: the && then skips opening the folder, and
            // the file is treated as failed without being read.
            int err = EINVAL;
            const auto [root, below] = util::path_utils::below_user_data_root(file.parent_path());
            platform::open_folder in;
            if (!below.empty() && (err = platform::open_program_folder(
                                       root, below, false, in, platform::folder_mode::keep)) == 0)
                err = platform::read_private_file_in(in, file.filename().string(), bytes,
                                                     platform::max_store_file_size);
            if (err == 0)
                err = platform::write_file_atomically_in(opened, file.filename().string(), bytes,
                                                         0400, target.string());
            if (err != 0) {
                // exception_event takes lock_ itself, which works here because on_opt_in_changed
                // released it on return.
                exception_event(LEVEL_ERROR, "sentry::impl", "boost::filesystem::filesystem_error",
                                "Unable to copy attachments to temp folder: " +
                                    std::to_string(err) + " - " + std::strerror(err) + "\n");
                continue;
            }
            copies.push_back(target.string());
        }
        return copies;
    }

    void breadcrumb(std::int32_t level, const std::string& category, const std::string& text) {
        // Scrubbed before the log line and before the lock: the log gets the cleaned text, and
        // other threads do not spin while the patterns run.
        std::string scrubbed = scrub_text(text);
        OMBI_LOG_INFO(channel, "Registering new breadcrumb (%d - %s): %s\n", level,
                      category.c_str(), scrubbed.c_str());
        kit::breadcrumb crumb;
        crumb.type = "default";
        crumb.message = std::move(scrubbed);
        crumb.category = category;
        crumb.level = kit::level_name(level);
        std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
        add_breadcrumb_locked(std::move(crumb));
    }

    void exception_event(std::int32_t level, const std::string& module, const std::string& type,
                         const std::string& text) {
        const std::string scrubbed = scrub_text(text);
        kit::event e;
        e.level = level;
        e.exception = kit::exception_value{type, scrubbed, module};
        OMBI_LOG_INFO(channel, "Sentry exception event %s %s - %s\n", kit::level_name(level),
                      type.c_str(), scrubbed.c_str());
        std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
        send_event(level, std::move(e));
    }

    void simple_event(std::int32_t level, const std::string& module, const std::string& text) {
        const std::string scrubbed = scrub_text(text);
        kit::event e = kit::message_event(level, "sentry_singleton", scrubbed);
        e.transaction = module;
        e.release = ombi::app_config::app_version();
        OMBI_LOG_INFO(channel, "Sentry simple event %s %s - %s\n", kit::level_name(level),
                      module.c_str(), scrubbed.c_str());
        std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
        send_event(level, std::move(e));
    }

    std::string user_name() const {
        std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
        return user_name_;
    }

    bool started() const {
        std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
        return started_;
    }

private:
    // Asks for consent and runs `then` with the answer. The count goes up before the question, so
    // a quick answer cannot count down first, and it comes down only after `then` has finished.
    void opt_in_check(std::function<void(bool)> then) {
        checks_.increment();
        auto self = shared_from_this();
        port_->ask_consent([self, then = std::move(then)](bool opted_in) {
            then(opted_in);
            self->checks_.decrement();
        });
    }

    // With the lock held exclusively.
    void initialize() {
        // Done on each start and ahead of the queued events below, whose rolls already draw from
        // the new seed.
        port_->reseed();
        kit::options options;
        options.dsn = dsn_;
        options.database_path = database_folder();
        options.handler_path = handler_path();
        options.debug = false;
        options.environment = "Production";
        options.release = ombi::app_config::app_version();
        options.attachments = existing_attachments();
        const kit::init_result result = port_->init(options);
        if (!result.ok()) {
            // started_ stays false and the queues are untouched, so a later startup or opt-in can
            // try again with everything still waiting.
            OMBI_LOG_ERROR(channel, "Sentry could not be started (%s): %s\n",
                           kit::status_name(result.code), result.text.c_str());
            return;
        }
        // Must be set before the steps below: add_breadcrumb_locked and send_event would otherwise
        // put their items back into the queues instead of delivering them.
        started_ = true;
        if (result.database_fallback) {
            OMBI_LOG_WARNING(channel, "Had to switch to relative db_dir_path.\n");
            add_breadcrumb_locked({"default", "Had to switch to relative db_dir_path",
                                   "sentry_singleton", "warning", 0});
        }
        register_user();
        port_->set_context("os",
                           {{"name", "Linux"}, {"version", util::platform::get_os_version()}});
        // Swapped out so that the member is empty afterwards and a later restart does not deliver
        // the same crumbs twice. They go straight to the port because the hook already saw them
        // when they were queued. They also go ahead of the events, so the kit has them before any
        // of those is captured.
        std::deque<kit::breadcrumb> crumbs;
        crumbs.swap(pending_breadcrumbs_);
        for (auto& crumb : crumbs)
            port_->add_breadcrumb(crumb);
        std::deque<std::pair<std::int32_t, kit::event>> events;
        events.swap(pending_events_);
        // Queued events have not been rolled for yet. They pass the same roll and consent check as
        // new ones, so waiting in the queue does not guarantee sending.
        for (auto& [level, e] : events)
            send_event(level, std::move(e));
        add_breadcrumb_locked({"default", "Sentry started", "sentry_singleton", "info", 0});
        OMBI_LOG_INFO(channel, "Sentry initialized.\n");
    }

    // The name is cleared and not filled in, so the machine UUID is what tells users apart and
    // user_name() returns an empty string. Runs under the lock that initialize's caller holds.
    void register_user() {
        user_name_.clear();
        const std::string machine = util::platform::get_machine_uuid();
        OMBI_LOG_INFO(channel, "Sentry user name=%s machineid=%s ", user_name_.c_str(),
                      machine.c_str());
        port_->set_user({machine, user_name_});
    }

    void add_breadcrumb_locked(kit::breadcrumb crumb) {
        // The hook sees each crumb once, whether it is delivered or queued. It runs with lock_
        // held exclusively, so it must not call back into this object.
        if (hook_.breadcrumb)
            hook_.breadcrumb(crumb);
        if (started_) {
            port_->add_breadcrumb(crumb);
            return;
        }
        pending_breadcrumbs_.push_back(std::move(crumb));
        if (pending_breadcrumbs_.size() > max_pending_breadcrumbs)
            pending_breadcrumbs_.pop_front();
    }

    // With the lock held exclusively.
    void send_event(std::int32_t level, kit::event e) {
        // Dropped before the queue: without a DSN events are not even kept.
        if (dsn_.empty())
            return;
        if (!started_) {
            // Holds events from before a start or after a stop. The eleventh pushes out the
            // oldest, so the latest ten survive.
            pending_events_.emplace_back(level, std::move(e));
            if (pending_events_.size() > max_pending_events)
                pending_events_.pop_front();
            return;
        }
        // Fatal events skip the roll but not the consent check.
        if (level != LEVEL_FATAL) {
            // Levels not named below keep 1.0, which is above the threshold, so they are never
            // sent. For an info, a draw of 0.005 gives 0.05 and passes, while 0.03 gives 0.3 and
            // is dropped; as a warning, that same 0.03 would pass.
            double roll = 1.0;
            if (level == LEVEL_INFO)
                roll = 10.0 * port_->draw();
            else if (level == LEVEL_WARNING || level == LEVEL_ERROR)
                roll = port_->draw();
            if (roll > static_cast<double>(send_threshold)) {
                OMBI_LOG_INFO(channel, "Sentry roll %.3f > %.3f - not sending.\n", roll,
                              static_cast<double>(send_threshold));
                return;
            }
        }
        // Comes after the roll, so a dropped event costs no trace, and before the consent
        // question, whose answer runs on another queue: for an event raised while the kit runs,
        // this is still the stack of the thread that raised it.
        port_->add_stacktrace(e);
        auto self = shared_from_this();
        // The caller still holds lock_ here and send_checked takes it again, so the port must
        // answer after this call and not from within it.
        opt_in_check([self, e = std::move(e)](bool opted_in) { self->send_checked(opted_in, e); });
    }

    // Everything is tested anew, since consent, the flag or the kit's state may have changed while
    // the answer was under way. The shared lock lets several answers send at once but keeps
    // on_opt_in_changed from closing the kit in the middle of a capture.
    void send_checked(bool opted_in, const kit::event& e) {
        std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
        if (!opted_in) {
            OMBI_LOG_INFO(channel, "Sentry not opted in, not sending Sentry event.\n");
        } else if (!started_) {
            OMBI_LOG_WARNING(channel, "Sentry not initialized, not sending Sentry event.\n");
        } else if (sentry_disabled()) {
            OMBI_LOG_INFO(channel,
                          "Sentry disabled through feature flag, not sending Sentry event.\n");
        } else if (hook_.event) {
            // A set event hook takes the place of the kit: the event is not captured as well. The
            // hook runs under the shared lock, so calling a method here that needs it exclusively
            // would block for good.
            hook_.event(e);
        } else {
            const auto captured = port_->capture_event(e);
            if (!captured.ok())
                OMBI_LOG_WARNING(channel, "Sentry event not captured (%s): %s\n",
                                 kit::status_name(captured.code), captured.text.c_str());
        }
    }

    // Handler programs this process started and the kit did not end (only our children: a
    // program of the same name that another process started is none of ours).
    void end_leftover_handlers() {
        const pid_t self = port_->current_pid();
        const std::string name = ombi::app_config::crash_handler_name();
        for (const auto& entry : port_->list_processes())
            if (entry.parent == self && entry.exe_name == name && !port_->terminate(entry.pid))
                OMBI_LOG_WARNING(channel, "Could not end crash handler %d.\n",
                                 static_cast<int>(entry.pid));
    }

    // These three are set once in the constructor, so dsn_ can be read without the lock, as
    // startup does.
    const std::string dsn_;
    const event_hook hook_;
    const std::unique_ptr<kit_port> port_;
    // Guards started_, both queues and user_name_; mutable so that the const getters can take it
    // shared.
    mutable platform::kit::spin_rw_lock lock_;
    // True from a successful init until close.
    bool started_ = false;
    // The level is kept beside the event because send_event needs it for the roll when the queue
    // is emptied.
    std::deque<std::pair<std::int32_t, kit::event>> pending_events_;
    std::deque<kit::breadcrumb> pending_breadcrumbs_;
    util::reference_counter checks_;
    std::string user_name_;
};

namespace {

// Passes the program-wide reporting calls to the implementation without keeping it alive. lock()
// holds it for the length of one call, so it cannot go away in the middle, and once it is gone the
// calls do nothing.
class facade_sink : public sink {
public:
    explicit facade_sink(std::weak_ptr<sentry::impl> target) : target_(std::move(target)) {}
    void breadcrumb(std::int32_t level, const std::string& category,
                    const std::string& message) override {
        if (auto t = target_.lock())
            t->breadcrumb(level, category, message);
    }
    void exception_event(std::int32_t level, const std::string& module, const std::string& type,
                         const std::string& message) override {
        if (auto t = target_.lock())
            t->exception_event(level, module, type, message);
    }
    void simple_event(std::int32_t level, const std::string& module,
                      const std::string& message) override {
        if (auto t = target_.lock())
            t->simple_event(level, module, message);
    }

private:
    std::weak_ptr<sentry::impl> target_;
};

} // namespace

// Reports are accepted from here on but only queued: the kit starts through startup, an opt-in
// change or prepare_error_report.
sentry::sentry(std::string dsn, event_hook hook, std::unique_ptr<kit_port> port)
    : impl_(std::make_shared<impl>(std::move(dsn), std::move(hook), std::move(port))) {
    install_sink(std::make_shared<facade_sink>(impl_));
}

// The sink is taken out first so that new facade calls stop coming in. Consent answers still open
// hold their own reference, so the implementation, and with it the closing of the kit, may outlast
// this destructor.
sentry::~sentry() {
    install_sink(nullptr);
    impl_.reset();
}

// Returns before the outcome is known: the kit starts when the consent answer arrives, so
// started() may still be false right afterwards.
void sentry::startup() {
    impl_->startup();
}
void sentry::on_opt_in_changed(bool opted_in) {
    impl_->on_opt_in_changed(opted_in);
}
std::vector<std::string> sentry::prepare_error_report() {
    return impl_->prepare_error_report();
}
void sentry::breadcrumb(std::int32_t level, const std::string& category, const std::string& text) {
    impl_->breadcrumb(level, category, text);
}
void sentry::exception_event(std::int32_t level, const std::string& module, const std::string& type,
                             const std::string& text) {
    impl_->exception_event(level, module, type, text);
}
void sentry::simple_event(std::int32_t level, const std::string& module, const std::string& text) {
    impl_->simple_event(level, module, text);
}
std::string sentry::user_name() const {
    return impl_->user_name();
}
// Waits while a start or stop is under way, as both hold the lock exclusively, and so does not
// show a half-finished one.
bool sentry::started() const {
    return impl_->started();
}

} // namespace ombi::crash_reporting
