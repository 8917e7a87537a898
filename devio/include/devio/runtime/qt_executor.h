#pragma once

#include <memory>

#include "devio/runtime/safe_executor.h"

class QObject;

namespace devio {

class qt_executor_sender_impl;
class qt_executor_receiver_impl;

// Runs jobs on the thread of a Qt object: each job becomes a numbered queued signal to
// a receiver living in that thread, whose slot runs the job. With a null target the
// receiver lives in the constructing thread, and the executor must be destroyed there.
// Destroying the executor fails the jobs not yet delivered with
// executor_error(job_queue_stopped).
class qt_executor : public safe_executor {
public:
    explicit qt_executor(QObject* target);
    qt_executor(const qt_executor&) = delete;
    qt_executor& operator=(const qt_executor&) = delete;
    ~qt_executor() override;

private:
    qt_executor(std::shared_ptr<qt_executor_sender_impl> sender, QObject* target);

    qt_executor_receiver_impl* receiver_ = nullptr;
    QObject* target_ = nullptr;
};

} // namespace devio
