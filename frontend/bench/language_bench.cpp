// What a change of language costs the window, beside the same work without the change, run
// side by side; the ratio of their medians is printed at the end (goal: at most 1.5), with the
// size of the 19 translation files the program carries. With --benchmark_format=json only the
// JSON goes to stdout and the summary to stderr.
//
//   - "switch to paint": a language chosen on the settings page (German and French by turns)
//     until the page, built again in it, has painted its language title in that language;
//   - "rebuild to paint": the same page built again in the language it already has, until the
//     same title has been painted.
//
// The window is the program's own, shown on the off-screen platform, over a router with the
// real configuration endpoint and a settings store in a temporary folder, with the program's
// fonts: the brand typeface and the fallback family that draws the language list's Japanese,
// Korean and Chinese names (without them those names are boxes, which cost nothing to lay out).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QTranslator>
#include <benchmark/benchmark.h>

#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/frontend/hsm/hsm.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>

#include "app_states.h"
#include "bench_support.h"
#include "command_line.h"
#include "controls/brand_font.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "overlays/header_app_widget.h"
#include "settings_widget.h"
#include "ui_endpoint.h"

namespace {

using clock_type = std::chrono::steady_clock;

const char* const language_codes[] = {"da",    "de", "el", "en",    "es",   "fi", "fr",
                                      "it",    "ja", "ko", "nl",    "no",   "pl", "pt-BR",
                                      "pt-PT", "ru", "sv", "zh-CN", "zh-TW"};

// Tells when a label of the settings page showing this text has received a paint event.
class language_paint_watch : public QObject {
public:
    explicit language_paint_watch(const QWidget* page) : page_(page) {}
    void arm(const QString& text) {
        text_ = text;
        painted_ = false;
    }
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (painted_ || event->type() != QEvent::Paint)
            return false;
        const auto* label = qobject_cast<const QLabel*>(watched);
        if (label && label->parentWidget() == page_ && label->text() == text_)
            painted_ = true;
        return false;
    }

private:
    const QWidget* page_;
    QString text_;
    bool painted_ = false;
};

// The store, the router with the configuration and UI endpoints, and the window on its
// settings page, for the whole run.
struct language_world {
    ombi::testing::test_root root;
    ombi::ui_endpoint::UIEndPoint* ui = nullptr;
    ombi::frontend::notification_provider notifications;
    std::unique_ptr<ombi::frontend::main_widget> window;
    std::unique_ptr<language_paint_watch> watch;
    // Wakes the waits below now and then, so that a lost event ends in an error, not a hang.
    QTimer wake;

    language_world() {
        const auto stored = ombi::app_config::settings_json_path();
        std::filesystem::create_directories(stored.parent_path());
        std::ofstream(stored) << "{}\n";
        ombi::settings::options opts;
        opts.flush_delay = std::chrono::hours(1);
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
        ombi::settings::instance()->set_string("brand", "Ombrisk");
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(ombi::configuration::make_endpoint());
        auto u = std::make_unique<ombi::ui_endpoint::UIEndPoint>();
        ui = u.get();
        ombi::router::register_endpoint(std::move(u));
        ombi::router::router::instance()->start();

        window = std::make_unique<ombi::frontend::main_widget>(ui, ombi::frontend::start_options{},
                                                               &notifications);
        window->on_share_analytics_button_clicked();
        watch = std::make_unique<language_paint_watch>(window->m_settings_page);
        qApp->installEventFilter(watch.get());
        wake.start(100);
        window->show();
        window->on_more_settings_overlay_clicked(
            ombi::frontend::more_settings_overlay::SETTINGS_ITEM);
        (void)wait_until([&] { return window->page_name() == "app_settings_pg"; });
    }
    ~language_world() {
        qApp->removeEventFilter(watch.get());
        window.reset();
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        ombi::settings::destroy();
    }

    template <typename Condition>
    bool wait_until(Condition condition) {
        const auto limit = clock_type::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (clock_type::now() > limit)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            // What the screens gave up with deleteLater goes now, as the program's own loop
            // would do it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

language_world* the_language_world = nullptr;

// The language title as the file `code` has it, read without installing the file.
QString language_title(const char* code) {
    QTranslator file;
    if (!file.load(QStringLiteral(":/translations/%1.qm").arg(QLatin1String(code))))
        return {};
    return file.translate("ombi::frontend::settings_widget", "language-title");
}

// The settings list's rows of German and French.
constexpr int german_row = 2;
constexpr int french_row = 7;

// One sample: `change` made, then the wait until the watch sees `title` painted; false, with the
// run marked, when no paint came.
template <typename Change>
bool sample_until_painted(benchmark::State& state, language_world& w, const QString& title,
                          Change change, std::vector<double>& samples, const char* no_paint) {
    w.settle();
    w.watch->arm(title);
    const auto start = clock_type::now();
    change();
    const bool painted = w.wait_until([&] { return w.watch->painted(); });
    const double us = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
    if (!painted)
        state.SkipWithError(no_paint);
    return painted;
}

void switch_to_paint(benchmark::State& state) {
    auto& w = *the_language_world;
    const QString titles[] = {language_title("de"), language_title("fr")};
    const int rows[] = {german_row, french_row};
    std::vector<double> samples;
    int turn = 0;
    for (auto _ : state) {
        turn = 1 - turn;
        if (!sample_until_painted(
                state, w, titles[turn],
                [&] { w.window->m_settings_page->on_language_combobox_activated(rows[turn]); },
                samples, "the new language was not painted"))
            break;
    }
    ombi::frontend::bench::report(state, "switch to paint", samples);
}

void rebuild_to_paint(benchmark::State& state) {
    auto& w = *the_language_world;
    const auto settings = hsm::GetStateType<ombi::frontend::AppStates::SETTINGS>();
    w.window->m_settings_page->on_language_combobox_activated(german_row);
    const QString title = language_title("de");
    std::vector<double> samples;
    for (auto _ : state) {
        if (!sample_until_painted(
                state, w, title, [&] { w.window->update_ui(settings); }, samples,
                "the rebuilt page was not painted"))
            break;
    }
    ombi::frontend::bench::report(state, "rebuild to paint", samples);
}

BENCHMARK(switch_to_paint)
    ->Name("switch to paint")
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5);
BENCHMARK(rebuild_to_paint)
    ->Name("rebuild to paint")
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    FILE* summary = ombi::frontend::bench::start(argc, argv);
    auto brand_font = ombi::frontend::install_brand_font();
    ombi::frontend::install_cjk_fallback_font();
    {
        language_world world;
        the_language_world = &world;
        benchmark::RunSpecifiedBenchmarks();
        the_language_world = nullptr;
    }
    benchmark::Shutdown();

    std::fprintf(summary, "\nratio of medians (p50 over every repetition):\n");
    auto& ours = ombi::frontend::bench::samples_us()["switch to paint"];
    auto& bare = ombi::frontend::bench::samples_us()["rebuild to paint"];
    if (!ours.empty() && !bare.empty()) {
        const double a = ombi::frontend::bench::percentile(ours, 50);
        const double b = ombi::frontend::bench::percentile(bare, 50);
        std::fprintf(summary,
                     "  switch to paint %8.2f us / rebuild to paint %8.2f us = %.2f (goal: at "
                     "most 1.5)\n",
                     a, b, b > 0 ? a / b : 0.0);
    }
    qint64 bytes = 0;
    int files = 0;
    for (const char* code : language_codes) {
        QFile file(QStringLiteral(":/translations/%1.qm").arg(QLatin1String(code)));
        if (file.exists()) {
            bytes += file.size();
            ++files;
        }
    }
    std::fprintf(summary, "translation files in the program: %d, %lld bytes\n", files,
                 static_cast<long long>(bytes));
    return 0;
}
