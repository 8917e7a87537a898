#include "ombi/updates/worker_window.h"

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

#include <ombi/util/logging.h>

namespace ombi::updater {

namespace {

constexpr const char* window_channel = "provider_updates";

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

    message_handler on_message;
    exit_handler on_exit;
    std::unique_ptr<ombi::platform::message_window> window;
    int wake = -1;
    std::thread thread;
    std::mutex mutex;
    std::map<std::uint64_t, int> watched; // token -> pidfd
    bool stopping = false;

    void deliver() {
        if (!window)
            return;
        for (const auto& message : window->read()) {
            try {
                on_message(message);
            } catch (const std::exception& e) {
                OMBI_LOG_ERROR(window_channel, "An updater message failed: %s\n", e.what());
            }
        }
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> tokens;
        for (;;) {
            fds.clear();
            tokens.clear();
            fds.push_back({wake, POLLIN, 0});
            if (window)
                fds.push_back({window->descriptor(), POLLIN, 0});
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                for (const auto& [token, pidfd] : watched) {
                    fds.push_back({pidfd, POLLIN, 0});
                    tokens.push_back(token);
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
            // A program's last records are read before its end is reported.
            deliver();
            const std::size_t first = window ? 2 : 1;
            for (std::size_t i = first; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const std::uint64_t token = tokens[i - first];
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (watched.erase(token) == 0)
                        continue; // unwatched meanwhile
                }
                try {
                    on_exit(token);
                } catch (const std::exception& e) {
                    OMBI_LOG_ERROR(window_channel, "An updater's end failed: %s\n", e.what());
                }
            }
        }
    }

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
    const std::string name = "ombiquen-window-" + std::to_string(handle);
    std::promise<void> made;
    std::future<void> ready = made.get_future();
    impl* state = impl_.get();
    impl_->thread = std::thread([state, name, &made] {
        std::string error;
        state->window = ombi::platform::message_window::create(name, &error);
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
    if (impl_->window) {
        handle_ = handle;
        name_ = name;
    }
}

worker_window::~worker_window() {
    stop();
    if (impl_->wake >= 0)
        ::close(impl_->wake);
}

void worker_window::watch(int pidfd, std::uint64_t token) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->watched[token] = pidfd;
    }
    impl_->poke();
}

void worker_window::unwatch(std::uint64_t token) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->watched.erase(token);
    }
    impl_->poke();
}

void worker_window::stop() {
    if (!impl_->thread.joinable())
        return;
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
