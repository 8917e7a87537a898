#pragma once

// A thread of execution whose system thread is kept for the next one.
//
// Starting a system thread costs from some tens of microseconds on a desktop to several hundred
// on a virtual machine, and the device library starts several for each device it opens (a read
// thread, a write queue, a request thread). A reusable_thread runs its function on a worker of
// the process: when the function returns, the worker waits a while for the next function
// instead of ending, so that a later start is a hand-over to a waiting worker.
//
// It is used as std::thread is: join waits until the function has returned, detach lets it run
// on alone, and a thread still joinable when it is destroyed or assigned to ends the program.
// What differs:
//   - join returns once the function has returned; the worker's thread-local objects stay with
//     the worker, not with the function;
//   - while a function runs, get_id() is the id std::this_thread::get_id() gives inside it;
//     once it has returned, the worker may already run another function with that same id.
//   - the worker's thread name is set to "ombi idle" when a function returns.

#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ombi::platform {

class reusable_thread {
public:
    reusable_thread() noexcept = default;

    // Runs f(args...) on a waiting worker, or on a new one when none waits. A failure to start
    // a new system thread throws std::system_error, as std::thread does.
    template <class F, class... Args,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, reusable_thread>>>
    explicit reusable_thread(F&& f, Args&&... args) {
        using call = std::tuple<std::decay_t<F>, std::decay_t<Args>...>;
        start(std::make_unique<bound<call>>(call(std::forward<F>(f), std::forward<Args>(args)...)));
    }

    reusable_thread(reusable_thread&& other) noexcept;
    reusable_thread& operator=(reusable_thread&& other) noexcept;
    reusable_thread(const reusable_thread&) = delete;
    reusable_thread& operator=(const reusable_thread&) = delete;
    ~reusable_thread();

    bool joinable() const noexcept { return static_cast<bool>(m_run); }
    std::thread::id get_id() const noexcept;
    // Throws std::system_error: invalid_argument when not joinable, resource_deadlock_would_occur
    // when called by the function itself.
    void join();
    void detach();

    // How many workers wait for a function now, and how many system threads were started for
    // workers so far (for tests).
    static std::size_t idle_workers();
    static std::size_t workers_started();

    struct task {
        virtual ~task() = default;
        virtual void run() = 0;
    };
    struct run_state;

private:
    template <class Call>
    struct bound final : task {
        explicit bound(Call c) : call(std::move(c)) {}
        void run() override {
            std::apply([](auto&&... a) { std::invoke(std::move(a)...); }, std::move(call));
        }
        Call call;
    };

    void start(std::unique_ptr<task> t);

    std::shared_ptr<run_state> m_run;
};

} // namespace ombi::platform
