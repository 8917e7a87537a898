#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QUrl>

namespace ombi::frontend::testing {

// Takes the http and https addresses the window opens, in place of the desktop's browser,
// while it lives.
class link_catcher : public QObject {
    Q_OBJECT
public:
    link_catcher();
    ~link_catcher() override;

    std::vector<std::string> opened;

public Q_SLOTS:
    void open(const QUrl& url);
};

} // namespace ombi::frontend::testing
