#pragma once

#include <cstdint>
#include <string>

namespace ombi::concurrent {

// Base of every job handed to a JobQueue (owned through std::unique_ptr).
class Job {
public:
    // A null name makes the job "?".
    explicit Job(const char* name = nullptr);
    explicit Job(const std::string& name);
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Does the work. `cancelled` is true when the job is being flushed out of a stopping
    // queue; a job should then return at once without doing its work.
    virtual void run(bool cancelled) = 0;

    // Process-wide sequence number: the first job of the process is 0; never reused.
    std::uint64_t id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }

private:
    std::uint64_t id_;
    std::string name_;
};

} // namespace ombi::concurrent
