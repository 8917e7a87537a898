// The least a Qt program does to show a window like ours: one 516 px wide window, shown, and
// the program ends after the window's first paint. The start-up benchmark starts it beside
// OmbiQuen; it tells its first paint the same way (OMBI_FIRST_PAINT_FILE).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

long bare_window_resident_kb() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return -1;
    long size = 0;
    long resident = -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    std::fclose(statm);
    return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class bare_window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xFB, 0xFB, 0xFB));
        painter.end();
        if (painted_)
            return;
        painted_ = true;
        if (const char* file = std::getenv("OMBI_FIRST_PAINT_FILE"); file && *file) {
            const int fd =
                ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
            if (fd >= 0) {
                char line[64];
                const int n = std::snprintf(line, sizeof line, "first paint rss_kb=%ld\n",
                                            bare_window_resident_kb());
                if (n > 0)
                    (void)!::write(fd, line, static_cast<std::size_t>(n));
                ::close(fd);
            }
        }
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    bare_window window;
    window.setFixedSize(516, 640);
    window.show();
    return app.exec();
}
