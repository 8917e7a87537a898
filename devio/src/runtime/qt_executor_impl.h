#pragma once

#include <QObject>

#include <memory>

#include "devio/runtime/executor.h"
#include "devio/runtime/runloop_executor.h"

namespace devio {

class qt_executor_receiver_impl;

// Turns jobs into numbered queued signals. Belongs to no thread: it only emits, from
// whichever thread submits a job.
class qt_executor_sender_impl : public QObject,
                                public std::enable_shared_from_this<qt_executor_sender_impl>,
                                public IExecutor {
    Q_OBJECT

public:
    // Constructs, detaches from every thread and starts the run loop with a sender that
    // emits run_signal while this object lives.
    static std::shared_ptr<qt_executor_sender_impl> create();
    ~qt_executor_sender_impl() override;

    void connect_to_receiver(qt_executor_receiver_impl* receiver);
    void run_job(job j) override;
    void deliver(unsigned int id);
    void stop();

Q_SIGNALS:
    void run_signal(unsigned int id);

private:
    qt_executor_sender_impl();
    void initialize();

    runloop_executor runloop_;
};

// Lives in the target's thread; runs delivered jobs there.
class qt_executor_receiver_impl : public QObject {
    Q_OBJECT

public:
    qt_executor_receiver_impl(QObject* parent, std::shared_ptr<qt_executor_sender_impl> sender);
    ~qt_executor_receiver_impl() override;

public Q_SLOTS:
    void run_slot(unsigned int id);

private:
    std::shared_ptr<qt_executor_sender_impl> sender_;
};

} // namespace devio
