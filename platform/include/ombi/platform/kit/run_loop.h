#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// The run-loop vocabulary shared by the job queue, the scheduler and the timers:
// the job base, the queue interface jobs are handed to, the kit's error type and
// thread naming.

namespace ombi::platform::kit {

// The error code the kit reports for a bad argument (the value callers match on).
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;

// The kit's exception: an error code, a message, and the trail of places it passed
// through (each handler that catches and reports it may note its own location first).
class kit_exception : public std::invalid_argument {
public:
    kit_exception(std::uint32_t code, const std::string& message, const char* file,
                  const char* function, int line);

    std::uint32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

    void note_location(const char* file, const char* function, int line);

    // Message, code and every noted location, one per line.
    std::string report() const;

private:
    std::uint32_t code_;
    std::string message_;
    std::vector<std::string> locations_;
};

#define OMBI_KIT_THROW(code, message)                                                              \
    throw ::ombi::platform::kit::kit_exception((code), (message), __FILE__, __func__, __LINE__)

// Names the calling thread. The operating system keeps only the first 15 bytes; the
// full name is kept per thread and returned by current_thread_name().
void set_current_thread_name(const std::string& name);
// The full name given with set_current_thread_name, or "" for an unnamed thread.
std::string current_thread_name();

// A new random GUID as 36 lower-case characters (8-4-4-4-12).
std::string make_guid();

// The interface of something that runs jobs (the job queue).
class run_loop {
public:
    // One unit of work. Held by shared reference: the queue, the scheduler and the poster
    // may all keep it.
    class job {
    public:
        using ptr = std::shared_ptr<job>;

        job() = default;
        virtual ~job() = default;
        job(const job&) = delete;
        job& operator=(const job&) = delete;

        // A fresh random GUID, made on the first call: most jobs are never asked for one,
        // and making it costs more than running a small job.
        const std::string& id() const;

        // Marks the job so that a run loop that has not started it yet drops it, and so
        // that execute() can see it was given up.
        void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
        bool is_cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

        // Runs on a worker thread. `done` becomes true when the run loop is stopping;
        // a long job should look at it and return early.
        virtual void execute(const std::atomic<bool>& done) = 0;

    private:
        mutable std::once_flag id_made_;
        mutable std::string id_;
        std::atomic<bool> cancelled_{false};
    };

    virtual ~run_loop() = default;

    // Appends a job without waiting for it. Returns false when the loop refuses it
    // (stopped, or its pending-job limit is reached); the job is then not run.
    virtual bool enqueue_job(job::ptr j) = 0;
    // Cancels a waiting job; returns whether it was found among the waiting jobs.
    virtual bool cancel_job(const std::string& id) = 0;
    // Cancels every waiting job (running jobs go on).
    virtual void cancel_all_jobs() = 0;
    virtual std::size_t pending_job_count() const = 0;
    virtual bool is_running() const = 0;
};

// First-in-first-out execution policy: jobs are taken in the order they were enqueued.
struct fifo_policy {
    // The most jobs that may wait at once; 0 means no limit.
    std::size_t max_pending_jobs = 0;
};

} // namespace ombi::platform::kit
