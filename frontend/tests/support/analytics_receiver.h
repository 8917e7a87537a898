#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QWidget>

namespace ombi::frontend::testing {

// A stand-in for a window's analytics slot, which the controls reach by its name: it records
// every (page name, element name) it is given.
class analytics_receiver : public QWidget {
    Q_OBJECT
public:
    std::vector<std::pair<std::string, std::string>> clicks;

public Q_SLOTS:
    void on_handle_click_for_analytics(std::string page_name, std::string element_name);
};

} // namespace ombi::frontend::testing
