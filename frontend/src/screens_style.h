#pragma once

#include <QString>

#include "controls/style.h"

namespace ombi::frontend {

// `css` with every "%font%" replaced by the brand family.
inline QString screens_css(QString css) {
    return css.replace(QStringLiteral("%font%"), style::brand_family());
}

} // namespace ombi::frontend
