/*
 * Counts references under a mutex and lets threads block until the count is zero; holders tie one
 * reference to an object's lifetime.
 */
#include <ombi/util/reference_counter.h>

#include <stdexcept>

namespace ombi::util {

void reference_counter::increment() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    changed_.notify_all();
}

void reference_counter::decrement() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked before the change, so a refused decrement leaves the count at zero.
        if (count_ == 0)
            throw std::out_of_range("Attempt to decrement past zero.");
        --count_;
    }
    changed_.notify_all();
}

void reference_counter::wait_until_zero() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ == 0; });
}

std::uint32_t reference_counter::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::shared_ptr<reference_holder> reference_counter::make_holder() {
    return std::make_shared<reference_holder>(*this);
}

// Keeps a plain pointer, so the counter must outlive the holder. Copies of one shared_ptr from
// make_holder count once; two make_holder calls count twice.
reference_holder::reference_holder(reference_counter& counter) : counter_(&counter) {
    counter_->increment();
}

reference_holder::~reference_holder() {
    try {
        counter_->decrement();
    } catch (...) {
        // The holder raised the count itself, so it cannot be at zero here.
    }
}

} // namespace ombi::util
