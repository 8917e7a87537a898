#include "app.h"

#include <memory>

#include <ombi/router/router.h>
#include <ombi/util/logging.h>

#include "ui_endpoint.h"
#include "window_utilities.h"

namespace ombi::frontend {

app::app(int& argc, char** argv) : QApplication(argc, argv) {
    OMBI_LOG_INFO("frontend", "app::app\n");
    setQuitOnLastWindowClosed(false);
    // Every window of the program shows its icon in task bars and switchers.
    setWindowIcon(program_icon());
    auto endpoint = std::make_unique<ombi::ui_endpoint::UIEndPoint>();
    ui_endpoint = endpoint.get();
    ombi::router::register_endpoint(std::move(endpoint));
    OMBI_LOG_INFO("frontend", "app::app complete\n");
}

} // namespace ombi::frontend
