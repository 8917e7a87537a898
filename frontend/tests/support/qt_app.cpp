#include "support/qt_app.h"

#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "ombi/platform/clock.h"

namespace ombi::frontend::testing {

namespace {

// One widget application for the whole test program, made on the main thread before any test.
// Without a display the tests draw on Qt's off-screen platform; a test run under Xvfb (DISPLAY
// set, QT_QPA_PLATFORM unset) gets real windows.
class frontend_qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "frontend_tests";
        static char* argv[] = {name, nullptr};
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QCoreApplication::instance())
            app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

const auto* const frontend_qt_registered =
    ::testing::AddGlobalTestEnvironment(new frontend_qt_environment);

} // namespace

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto& real = ombi::platform::real_clock();
    const auto deadline = real.deadline_after(limit);
    while (!condition()) {
        if (real.now() >= deadline)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int different_pixels(const QImage& a, const QImage& b) {
    int different = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            different += a.pixel(x, y) != b.pixel(x, y);
    return different;
}

} // namespace ombi::frontend::testing
