#pragma once

#include <string>

namespace ombi::platform {

// A system library opened when a backend first needs it rather than linked, so that a program
// that never uses the backend does not load it (and what it pulls in) at start. Opened once and
// never closed: what was bound from it stays valid for the rest of the process.
class shared_library {
public:
    explicit shared_library(const char* file);
    shared_library(const shared_library&) = delete;
    shared_library& operator=(const shared_library&) = delete;

    // Sets `entry` to the library's `name`; false, with the reason kept, when it has none.
    template <typename F>
    bool bind(const char* name, F& entry) {
        entry = reinterpret_cast<F>(symbol(name));
        return entry != nullptr;
    }

    // Why the library cannot be used: "cannot load <file>: <loader's reason>" or "<file> has no
    // <name>" for the first entry missing; empty while everything asked for is there.
    const std::string& error() const { return error_; }
    bool usable() const { return error_.empty(); }

private:
    void* symbol(const char* name);

    std::string file_;
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace ombi::platform
