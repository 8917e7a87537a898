#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <ombi/util/non_copyable.h>

namespace ombi::util {

class reference_holder;

// A count of work in progress that its owner can wait on before it goes away. The owner must
// wait until zero before destroying the counter.
class reference_counter : private non_copyable {
public:
    reference_counter() = default;
    virtual ~reference_counter() = default;

    void increment();
    // Throws std::out_of_range "Attempt to decrement past zero." at zero.
    void decrement();
    void wait_until_zero();
    std::uint32_t count() const;

    // Raises the count now; the count goes down when the last reference to the holder goes.
    std::shared_ptr<reference_holder> make_holder();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t count_ = 0;
};

class reference_holder : private non_copyable {
public:
    explicit reference_holder(reference_counter& counter);
    ~reference_holder();

private:
    reference_counter* counter_;
};

} // namespace ombi::util
