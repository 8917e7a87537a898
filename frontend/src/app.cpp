#include "app.h"

#include <ombi/util/logging.h>

namespace ombi::frontend {

app::app(int& argc, char** argv) : QApplication(argc, argv) {
    OMBI_LOG_INFO("frontend", "app::app\n");
    setQuitOnLastWindowClosed(false);
    OMBI_LOG_INFO("frontend", "app::app complete\n");
}

} // namespace ombi::frontend
