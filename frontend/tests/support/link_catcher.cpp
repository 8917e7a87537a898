/*
 * Registers itself as the handler for two URL schemes and keeps each address it receives, in
 * order.
 */
#include "support/link_catcher.h"

#include <QDesktopServices>

namespace ombi::frontend::testing {

link_catcher::link_catcher() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

// Unsetting a scheme brings back Qt's default handling, not a handler set before this object.
link_catcher::~link_catcher() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void link_catcher::open(const QUrl& url) {
    opened.push_back(url.toString().toStdString());
}

} // namespace ombi::frontend::testing
