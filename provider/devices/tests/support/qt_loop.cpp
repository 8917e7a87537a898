#include "support/qt_loop.h"

#include <thread>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ombi/platform/clock.h"

namespace ombi::devices::testing {

namespace {

// One application object for the whole test program, made on the main thread before any
// test: the provider's objects belong to that thread's event loop.
class qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "provider_devices_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QCoreApplication* app_ = nullptr;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new qt_environment);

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

} // namespace ombi::devices::testing
