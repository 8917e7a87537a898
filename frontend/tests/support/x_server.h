#pragma once

#include <sys/types.h>

#include <string>

namespace ombi::frontend_testing {

// An X server of the test's own, which the test may end under the program (the one the
// tests run on, when they have one, stays up). Xvfb picks a free display and writes its
// number to the descriptor -displayfd names.
class x_server {
public:
    x_server();
    ~x_server() { end(); }
    x_server(const x_server&) = delete;
    x_server& operator=(const x_server&) = delete;

    // Empty when the server did not start.
    const std::string& display() const { return display_; }
    // As the server of an ending session goes: at once.
    void end();

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace ombi::frontend_testing
