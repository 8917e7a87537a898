/*
 * Checks two base classes together: one lets an object hand out shared and weak references to
 * itself, the other gives it a reader-writer lock.
 */
#include "ombi/util/shared_object.h"

#include <gtest/gtest.h>

#include <thread>

#include "ombi/util/rw_lockable.h"

namespace {

// The base is given the interface type, so `self()` yields a pointer to queue_interface even for a
// queue_impl.
class queue_interface : public ombi::util::shared_object<queue_interface> {
public:
    virtual int depth() const = 0;
};

class queue_impl : public queue_interface, public ombi::util::rw_lockable {
public:
    explicit queue_impl(int depth) : depth_(depth) {}
    int depth() const override { return depth_; }

private:
    int depth_;
};

} // namespace

TEST(SharedObject, CreateHandsOutTheOwningReference) {
    auto q = queue_interface::create<queue_impl>(3);
    std::shared_ptr<queue_interface> self = q->self();
    EXPECT_EQ(self.get(), static_cast<queue_interface*>(q.get()));
    // Two owners of one object: `self()` joins the ownership that `create` set up.
    EXPECT_EQ(q.use_count(), 2);
    std::weak_ptr<queue_interface> weak = q->weak_self();
    self.reset();
    q.reset();
    EXPECT_TRUE(weak.expired()) << "self() does not keep the object alive on its own";
}

TEST(SharedObject, SelfOutsideASharedReferenceThrows) {
    // No shared_ptr owns this object, so there is nothing to join: `self()` throws and
    // `weak_self()` is empty.
    queue_impl on_stack(1);
    EXPECT_THROW(on_stack.self(), std::bad_weak_ptr);
    EXPECT_TRUE(on_stack.weak_self().expired());
}

TEST(RwLockable, GuardsOnAConstObject) {
    const auto q = queue_interface::create<queue_impl>(0);
    const queue_impl& c = *q;
    {
        auto read = c.read_lock();
        bool writer_got_in = true;
        bool reader_got_in = false;
        // The attempts come from a second thread because a thread that already holds a standard
        // mutex may not try to lock it again.
        std::thread other([&] {
            writer_got_in = c.try_lock();
            reader_got_in = c.try_lock_shared();
            // Gives back only a lock that was obtained; one left behind would block the write_lock
            // below.
            if (reader_got_in)
                c.unlock_shared();
        });
        other.join();
        EXPECT_FALSE(writer_got_in);
        EXPECT_TRUE(reader_got_in);
    }
    // The read guard ended with its block; were it still held, this call would wait for its own
    // thread.
    auto write = c.write_lock();
    std::thread other([&] { EXPECT_FALSE(c.try_lock_shared()); });
    other.join();
}
