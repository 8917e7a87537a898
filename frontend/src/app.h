#pragma once

#include <QApplication>

namespace ombi::ui_endpoint {
class UIEndPoint;
}

namespace ombi::frontend {

// The program's Qt application. It stays alive when its last window closes: the program
// keeps running in the background until it is asked to quit.
class app : public QApplication {
public:
    // Qt keeps references to both arguments for the life of the application. Registers
    // "/UIEndPoint" with the router, which must exist and not yet be started.
    app(int& argc, char** argv);
    ~app() override = default;
    app(const app&) = delete;
    app& operator=(const app&) = delete;

    // The window's endpoint; the router owns it and stops it before the application goes.
    ombi::ui_endpoint::UIEndPoint* ui_endpoint = nullptr;
};

} // namespace ombi::frontend
