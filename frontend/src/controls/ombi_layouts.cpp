/*
 * Provides horizontal and vertical box layouts that leave out spacers not meant for this platform.
 */
#include "controls/ombi_layouts.h"

#include <QSpacerItem>

namespace ombi::frontend {

ombi_box_layout::ombi_box_layout(QBoxLayout::Direction direction) : QBoxLayout(direction) {}

void ombi_box_layout::add_spacer(int /*first_size*/, int size, int platform_mask) {
    if ((platform_mask & 1) == 0)
        return;
    // Equal width and height let one spacer serve either direction; the layout owns it.
    addItem(new QSpacerItem(size, size, QSizePolicy::Minimum, QSizePolicy::Minimum));
}

ombi_horizontal_layout::ombi_horizontal_layout() : ombi_box_layout(QBoxLayout::LeftToRight) {}

ombi_vertical_layout::ombi_vertical_layout() : ombi_box_layout(QBoxLayout::TopToBottom) {}

} // namespace ombi::frontend
