/*
 * Runs jobs in the thread of a target QObject. The sender parks each job in its run loop executor
 * under a number and emits that number as a signal; the queued connection carries it to the
 * receiver in the target's thread, which hands it back to the sender to run the job. Stopping
 * fails the jobs still parked, and numbers that arrive later are ignored.
 */
#include "qt_executor_impl.h"

#include <QThread>

#include "devio/runtime/qt_executor.h"
#include "runtime_log.h"

namespace devio {
namespace {
const void* ptr(const void* p) {
    return p;
}
} // namespace

qt_executor_sender_impl::qt_executor_sender_impl() : QObject(nullptr) {
    DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::qt_executor_sender_impl",
                 "qt_executor %p sender constructing", ptr(this));
    // Without a thread the sender gets no events of its own, but it can still emit from whichever
    // thread submits a job.
    moveToThread(nullptr);
}

qt_executor_sender_impl::~qt_executor_sender_impl() {
    DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::~qt_executor_sender_impl",
                 "qt_executor %p sender destructing", ptr(this));
}

std::shared_ptr<qt_executor_sender_impl> qt_executor_sender_impl::create() {
    // initialize is a separate step because weak_from_this is empty until a shared_ptr owns the
    // object, so the constructor could not call it.
    std::shared_ptr<qt_executor_sender_impl> sender(new qt_executor_sender_impl());
    sender->initialize();
    return sender;
}

void qt_executor_sender_impl::initialize() {
    // Set before start, so that no number can be sent without the owner check.
    runloop_.set_weak_owner(weak_from_this());
    // The run loop only calls this while the sender lives (weak owner above), so the raw
    // pointer is safe here.
    qt_executor_sender_impl* self = this;
    runloop_.start([self](std::uint32_t id) {
        DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::initialize",
                     "qt_executor %p signal sending id %d", ptr(self), static_cast<int>(id));
        Q_EMIT self->run_signal(id);
    });
}

void qt_executor_sender_impl::connect_to_receiver(qt_executor_receiver_impl* receiver) {
    DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::connect_to_receiver",
                 "qt_executor %p connecting", ptr(this));
    // The queued type is forced. An automatic connection would call the slot directly when the job
    // is submitted from the receiver's own thread, and the job would run inside run_job.
    QMetaObject::Connection connection =
        QObject::connect(this, &qt_executor_sender_impl::run_signal, receiver,
                         &qt_executor_receiver_impl::run_slot, Qt::QueuedConnection);
    if (connection)
        DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::connect_to_receiver",
                     "qt_executor %p connection succeeded", ptr(this));
    else
        DEVIO_RT_LOG(1, "devio::qt_executor_sender_impl::connect_to_receiver",
                     "qt_executor %p connection failed", ptr(this));
}

void qt_executor_sender_impl::run_job(job j) {
    DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::run_job", "qt_executor %p run_job (%s)",
                 ptr(this), j.label().c_str());
    runloop_.run_job(std::move(j));
}

void qt_executor_sender_impl::deliver(unsigned int id) {
    DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::deliver",
                 "qt_executor %p slot received id %d, delivering", ptr(this), static_cast<int>(id));
    runloop_.call_from_runloop(id);
}

void qt_executor_sender_impl::stop() {
    DEVIO_RT_LOG(2, "devio::qt_executor_sender_impl::stop", "qt_executor %p stopping", ptr(this));
    runloop_.stop();
}

qt_executor_receiver_impl::qt_executor_receiver_impl(
    QObject* parent, std::shared_ptr<qt_executor_sender_impl> sender)
    : QObject(nullptr), sender_(std::move(sender)) {
    if (parent) {
        // Made on whichever thread builds the executor; it must live where the target
        // lives for the queued slot calls to arrive there.
        moveToThread(parent->thread());
        // Comes after the move because Qt will not move an object that has a parent, nor accept a
        // parent from another thread.
        setParent(parent);
    }
}

qt_executor_receiver_impl::~qt_executor_receiver_impl() = default;

// The receiver's shared reference keeps the sender valid for signals that arrive after the
// executor is gone.
void qt_executor_receiver_impl::run_slot(unsigned int id) {
    sender_->deliver(id);
}

qt_executor::qt_executor(QObject* target)
    : qt_executor(qt_executor_sender_impl::create(), target) {}

// With a null target the receiver stays in the constructing thread, so jobs run in that thread's
// event loop.
qt_executor::qt_executor(std::shared_ptr<qt_executor_sender_impl> sender, QObject* target)
    : safe_executor(executor(std::static_pointer_cast<IExecutor>(sender))), target_(target) {
    receiver_ = new qt_executor_receiver_impl(target, sender);
    sender->connect_to_receiver(receiver_);
}

qt_executor::~qt_executor() {
    // Stopped first, so that waiting jobs fail now and signals already posted do nothing.
    if (auto impl = get_impl())
        static_cast<qt_executor_sender_impl*>(impl.get())->stop();
    // Without a target the receiver has no parent to delete it.
    if (!target_)
        delete receiver_;
}

} // namespace devio
