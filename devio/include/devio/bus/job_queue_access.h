#pragma once

#include "devio/runtime/executor.h"

namespace devio {

// Gives a library object the executor its work runs on (its job queue, usually). Inside
// classes derived from it, the type is spelled devio::executor: the member function hides it.
class IJobQueueAccess {
public:
    virtual devio::executor executor() const { return m_executor; }
    virtual ~IJobQueueAccess() = default;

    void set_executor(const devio::executor& e) { m_executor = e; }

private:
    devio::executor m_executor;
};

} // namespace devio
