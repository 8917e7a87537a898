#pragma once

#include <QApplication>

namespace ombi::frontend {

// The program's Qt application. It stays alive when its last window closes: the program
// keeps running in the background until it is asked to quit.
class app : public QApplication {
public:
    // Qt keeps references to both arguments for the life of the application.
    app(int& argc, char** argv);
    ~app() override = default;
    app(const app&) = delete;
    app& operator=(const app&) = delete;
};

} // namespace ombi::frontend
