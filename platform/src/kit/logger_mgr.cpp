/*
 * Routes log messages to the loggers registered for a channel, or to a default list, and keeps one
 * manager for the whole process. might_log is a cheap first test that reads only an atomic level;
 * log checks the level again, builds the entry and its header once and hands them to the targets.
 * Adding a logger to the installed manager, or creating or dropping that manager, recomputes the
 * atomic. Where two locks are needed, holder_mutex() comes first and a manager's mutex_ second.
 */
#include <ombi/platform/kit/logger_mgr.h>

#include <ombi/platform/clock.h>

#include <atomic>

#include <sys/syscall.h>
#include <unistd.h>

namespace ombi::platform::kit {

namespace {

// Taken during static initialisation, which is as close to the process start as a library
// gets without asking the kernel.
const clock::time_point process_start = real_clock().now();

std::mutex& holder_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<logger_mgr>& holder() {
    static std::shared_ptr<logger_mgr> value;
    return value;
}

// The highest level the installed manager can write, 0 while it cannot write at all.
// Written under holder_mutex(); read without a lock by every log statement.
std::atomic<std::uint32_t> gate{0};

// The caller holds holder_mutex(). has_loggers() then takes the manager's mutex_, so this must not
// be called by a thread that already holds that one.
void update_gate_locked() {
    const auto& current = holder();
    gate.store(current && current->has_loggers() ? current->threshold() : 0u,
               std::memory_order_release);
}

} // namespace

log_source log_source::system() {
    log_source s;
    s.wall_now = [] { return std::chrono::system_clock::now(); };
    s.uptime = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(real_clock().now() -
                                                                     process_start);
    };
    s.process_id = [] { return static_cast<std::uint32_t>(::getpid()); };
    s.thread_id = [] { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); };
    return s;
}

logger_mgr::logger_mgr(std::uint32_t threshold, std::uint32_t decorations, std::string name)
    : threshold_(threshold), decorations_(decorations), name_(std::move(name)),
      source_(log_source::system()) {}

logger_mgr::~logger_mgr() {
    flush();
}

bool logger_mgr::would_log(std::uint32_t level) const {
    return is_valid_log_level(level) && level <= threshold_;
}

void logger_mgr::add_logger(const std::string& channel, std::shared_ptr<logger> target) {
    if (!target)
        return;
    {
        // The block ends before refresh_gate, which comes back to mutex_ through has_loggers();
        // still holding it there would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        channels_[channel].push_back(std::move(target));
    }
    global_logger_mgr::refresh_gate(this);
}

bool logger_mgr::has_loggers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A channel enters the map only together with a logger, so a non-empty map means there is
    // somewhere to write.
    return !default_list_.empty() || !channels_.empty();
}

void logger_mgr::add_default_logger(std::shared_ptr<logger> target) {
    if (!target)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        default_list_.push_back(std::move(target));
    }
    global_logger_mgr::refresh_gate(this);
}

void logger_mgr::set_source(log_source source) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
}

void logger_mgr::log(const std::string& channel, std::uint32_t level, const char* file,
                     const char* function, int line, const char* build_stamp,
                     const std::string& message) {
    if (!would_log(level))
        return;
    // Held through the writes, so entries reach the targets one at a time. A target or source
    // function that logs through this same manager would block on it.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = channels_.find(channel);
    // A channel's own loggers replace the default list instead of adding to it: once "net" has a
    // logger, its messages go there alone, even when that logger does not accept the level.
    const auto& targets = found != channels_.end() ? found->second : default_list_;
    if (targets.empty())
        return;
    log_entry entry;
    entry.channel = channel;
    entry.level = level;
    entry.file = file ? file : "";
    entry.function = function ? function : "";
    entry.line = line;
    entry.build_stamp = build_stamp ? build_stamp : "";
    entry.wall_time = source_.wall_now();
    entry.uptime = source_.uptime();
    entry.process_id = source_.process_id();
    entry.thread_id = source_.thread_id();
    const std::string header = format_log_header(decorations_, entry);
    for (const auto& target : targets) {
        if (target->accepts(level))
            target->write(entry, header, message);
    }
}

void logger_mgr::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [channel, targets] : channels_)
        for (const auto& target : targets)
            target->flush();
    for (const auto& target : default_list_)
        target->flush();
}

std::shared_ptr<logger_mgr> global_logger_mgr::instance() {
    std::lock_guard<std::mutex> lock(holder_mutex());
    // A manager made here has no loggers yet, so the gate can stay at 0 until one is added.
    if (!holder())
        holder() = std::make_shared<logger_mgr>(LOG_LEVEL_INFO, 0u, std::string());
    return holder();
}

std::shared_ptr<logger_mgr> global_logger_mgr::create(std::uint32_t threshold,
                                                      std::uint32_t decorations,
                                                      const std::string& name) {
    std::lock_guard<std::mutex> lock(holder_mutex());
    // An installed manager wins: the arguments count only when there is none, so a create after
    // instance() gets the info-level manager back.
    if (!holder())
        holder() = std::make_shared<logger_mgr>(threshold, decorations, name);
    update_gate_locked();
    return holder();
}

void global_logger_mgr::reset() {
    // Declared outside the block so that the last reference goes after holder_mutex() is released:
    // the destructor flushes the targets, which may be slow or ask for the global manager.
    std::shared_ptr<logger_mgr> dropped;
    {
        std::lock_guard<std::mutex> lock(holder_mutex());
        dropped.swap(holder());
        update_gate_locked();
    }
}

bool global_logger_mgr::might_log(std::uint32_t level) {
    // Level 0 needs its own test, as 0 <= gate holds even while the gate is closed. With the gate
    // at 3, levels 1 to 3 pass and 4 does not.
    return level != 0 && level <= gate.load(std::memory_order_acquire);
}

void global_logger_mgr::refresh_gate(const logger_mgr* changed) {
    std::lock_guard<std::mutex> lock(holder_mutex());
    // A manager that is not the installed one must not change what the whole process may log.
    if (holder().get() == changed)
        update_gate_locked();
}

bool global_logger_mgr::exists() {
    std::lock_guard<std::mutex> lock(holder_mutex());
    return holder() != nullptr;
}

} // namespace ombi::platform::kit
