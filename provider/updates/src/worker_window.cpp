/*
 * Runs one thread that receives updater messages through a message window and notices when watched
 * programs end, passing both to the caller's handlers. watch and unwatch only change lists under
 * the mutex and then write to the wake descriptor; the thread reads the lists, adjusts what it
 * waits on and closes retired copies. When no window can be made, the same lists drive a plain
 * poll loop. stop sets a flag, wakes the thread and joins it, and must come from another thread.
 */
#include "ombi/updates/worker_window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <ombi/platform/runtime_names.h>
#include <ombi/util/logging.h>

namespace ombi::updater {

namespace {

constexpr const char* window_channel = "provider_updates";

// Gives a random handle from 1 to 2^63 - 1: the mask clears the top bit, and a value of 0 is drawn
// again.
std::uint64_t window_random_handle() {
    std::uint64_t value = 0;
    while (value == 0) {
        if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
            value = static_cast<std::uint64_t>(::getpid()) << 20 ^
                    static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count());
        value &= 0x7FFFFFFFFFFFFFFFull;
    }
    return value;
}

} // namespace

class worker_window::impl {
public:
    impl(message_handler m, exit_handler e) : on_message(std::move(m)), on_exit(std::move(e)) {}

    // By now no thread is running, so no lock is needed to close the copies it had not let go of.
    ~impl() {
        for (const auto& [token, fd] : watched)
            ::close(fd);
        for (const int fd : retired)
            ::close(fd);
    }

    message_handler on_message;
    exit_handler on_exit;
    std::unique_ptr<ombi::platform::message_window> window;
    // An eventfd that announces both list changes and the stop; the lists and the flag say which.
    int wake = -1;
    std::thread thread;
    std::mutex mutex;
    // The thread's own copies of the watched pidfds: a caller may close its pidfd once it has
    // unwatched it, and the number must not be reused while the thread still has it in its
    // set. Each copy is in `watched` or, once unwatched, in `retired` until the thread lets
    // go of it.
    std::map<std::uint64_t, int> watched; // token -> copy
    std::vector<int> retired;
    bool stopping = false;
    // Seen by the thread only: the copies in the window's set.
    std::map<int, std::uint64_t> in_set; // copy -> token

    // One failing message is logged and the next still goes out; an exception leaving the thread
    // would end the whole program.
    void deliver(const std::vector<ombi::platform::window_message>& messages) {
        for (const auto& message : messages) {
            try {
                on_message(message);
            } catch (const std::exception& e) {
                OMBI_LOG_ERROR(window_channel, "An updater message failed: %s\n", e.what());
            }
        }
    }

    // Called without the mutex held, so the handler may itself call watch or unwatch.
    void report_end(std::uint64_t token) {
        try {
            on_exit(token);
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR(window_channel, "An updater's end failed: %s\n", e.what());
        }
    }

    // Takes a watched program's end: false when it was unwatched meanwhile.
    bool take_end(std::uint64_t token, int copy) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = watched.find(token);
        // The token may have been watched again with another pidfd; the copy then differs, and the
        // old program's end must not remove the new entry.
        if (it == watched.end() || it->second != copy)
            return false;
        watched.erase(it);
        retired.push_back(copy); // let go of at the next look at the lists
        return true;
    }

    // Brings the window's set in line with the lists; false once the thread is to stop.
    bool follow_lists() {
        std::vector<int> gone;
        std::vector<std::pair<int, std::uint64_t>> added;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return false;
            // Taking the lists under the lock and acting on them after it keeps watch and unwatch
            // from waiting on the window.
            gone.swap(retired);
            for (const auto& [token, copy] : watched)
                if (in_set.count(copy) == 0)
                    added.emplace_back(copy, token);
        }
        // A copy leaves the window's set before it is closed, as its number may be reused right
        // after. One that run_window already took out is just closed.
        for (const int copy : gone) {
            if (in_set.erase(copy) != 0)
                window->unwatch_descriptor(copy);
            ::close(copy);
        }
        // A copy the window does not accept stays out of in_set, so the next call tries it again.
        for (const auto& [copy, token] : added)
            if (window->watch_descriptor(copy, static_cast<std::uint64_t>(copy)))
                in_set[copy] = token;
        return true;
    }

    // One wait for the window's socket, its peers, the wake descriptor and the pidfds.
    void run_window() {
        std::vector<ombi::platform::window_message> messages;
        std::vector<std::uint64_t> ready;
        if (!follow_lists())
            return;
        for (;;) {
            messages.clear();
            ready.clear();
            if (!window->wait(-1, messages, ready))
                return;
            // A program's last records are read before its end is reported.
            deliver(messages);
            bool woken = false;
            for (const std::uint64_t key : ready) {
                const int fd = static_cast<int>(key);
                if (fd == wake) {
                    // Reading sets the eventfd back to 0; otherwise it would stay readable and
                    // every wait would return at once.
                    std::uint64_t count = 0;
                    (void)!::read(wake, &count, sizeof count);
                    woken = true;
                    continue;
                }
                const auto it = in_set.find(fd);
                if (it == in_set.end())
                    continue;
                const std::uint64_t token = it->second;
                // Out of the set at once: a pidfd stays readable once its program has ended.
                window->unwatch_descriptor(fd);
                in_set.erase(it);
                // Even an end that is not reported leaves a retired copy, which follow_lists has
                // to close.
                woken = true;
                if (take_end(token, fd))
                    report_end(token);
            }
            if (woken && !follow_lists())
                return;
        }
    }

    // Without a window the thread still sees watched programs end.
    void run_bare() {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::uint64_t, int>> tokens;
        for (;;) {
            fds.clear();
            tokens.clear();
            // The wake descriptor is entry 0, so fds[i] belongs to tokens[i - 1].
            fds.push_back({wake, POLLIN, 0});
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                // No poll is under way here and the set is built afresh, so retired copies can be
                // closed at once.
                for (const int copy : retired)
                    ::close(copy);
                retired.clear();
                for (const auto& [token, copy] : watched) {
                    fds.push_back({copy, POLLIN, 0});
                    tokens.emplace_back(token, copy);
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                OMBI_LOG_ERROR(window_channel, "The worker window's poll failed: %s\n",
                               std::strerror(errno));
                return;
            }
            if (fds[0].revents) {
                std::uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents && take_end(tokens[i - 1].first, tokens[i - 1].second))
                    report_end(tokens[i - 1].first);
        }
    }

    void run() {
        if (window)
            run_window();
        else
            run_bare();
    }

    // Several writes before the thread reads add up to one wakeup, which is enough since it goes
    // through the whole lists.
    void poke() const {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
};

worker_window::worker_window(message_handler on_message, exit_handler on_exit)
    : impl_(std::make_unique<impl>(std::move(on_message), std::move(on_exit))) {
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake < 0)
        throw std::system_error(errno, std::generic_category(), "worker window eventfd");
    const std::uint64_t handle = window_random_handle();
    const std::string name =
        std::string(ombi::platform::runtime_names::result_window_prefix) + std::to_string(handle);
    std::promise<void> made;
    std::future<void> ready = made.get_future();
    impl* state = impl_.get();
    // The window is made, served and destroyed on this one thread; the constructor waits until the
    // attempt to make it is over.
    impl_->thread = std::thread([state, name, &made] {
        std::string error;
        state->window = ombi::platform::message_window::create(name, &error);
        // The stop signal shares the window's wait; without it the window cannot be served.
        if (state->window && !state->window->watch_descriptor(
                                 state->wake, static_cast<std::uint64_t>(state->wake))) {
            error = "its wait cannot take the stop signal";
            // Dropping the window sends run to run_bare, which polls the wake descriptor itself
            // and so can still be stopped.
            state->window.reset();
        }
        if (state->window)
            OMBI_LOG_INFO(window_channel, "Created worker window \"%s\".\n", name.c_str());
        else
            OMBI_LOG_ERROR(window_channel, "The worker window \"%s\" could not be made: %s\n",
                           name.c_str(), error.c_str());
        made.set_value();
        state->run();
        if (state->window)
            OMBI_LOG_INFO(window_channel, "Closing window \"%s\".\n", name.c_str());
        state->window.reset();
    });
    ready.wait();
    // Without a window the object still serves watch; the handle and name are just not assigned.
    if (impl_->window) {
        handle_ = handle;
        name_ = name;
    }
}

worker_window::~worker_window() {
    // The thread must be gone before the wake descriptor it waits on is closed.
    stop();
    if (impl_->wake >= 0)
        ::close(impl_->wake);
}

void worker_window::watch(int pidfd, std::uint64_t token) {
    // A copy of its own, closed on exec, so started programs do not inherit it.
    const int copy = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        OMBI_LOG_ERROR(window_channel, "A program's end cannot be watched: %s\n",
                       std::strerror(errno));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto it = impl_->watched.find(token);
        // Watching a known token again replaces its pidfd; the old copy is retired, not closed,
        // since the thread may still wait on it.
        if (it != impl_->watched.end()) {
            impl_->retired.push_back(it->second);
            it->second = copy;
        } else {
            impl_->watched.emplace(token, copy);
        }
    }
    impl_->poke();
}

void worker_window::unwatch(std::uint64_t token) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto it = impl_->watched.find(token);
        if (it == impl_->watched.end())
            return;
        impl_->retired.push_back(it->second);
        impl_->watched.erase(it);
    }
    impl_->poke();
}

void worker_window::stop() {
    if (!impl_->thread.joinable())
        return;
    // A handler runs on this thread, and a thread cannot join itself.
    if (std::this_thread::get_id() == impl_->thread.get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "the worker window stopped from its own thread");
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->poke();
    impl_->thread.join();
}

} // namespace ombi::updater
