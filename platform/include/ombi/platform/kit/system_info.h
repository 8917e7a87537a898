#pragma once

#include <string>

// The process-wide facts about the system that several parts ask for. Built once, on first
// use, under a lock; read-only afterwards.

namespace ombi::platform {

class system_info {
public:
    static const system_info& instance();

    unsigned processor_count() const { return processor_count_; } // at least 1
    const std::string& user_name() const { return user_name_; }   // empty when unknown
    const std::string& host_name() const { return host_name_; }

private:
    system_info();
    unsigned processor_count_ = 1;
    std::string user_name_;
    std::string host_name_;
};

} // namespace ombi::platform
