#pragma once

#include <QBoxLayout>

namespace ombi::frontend {

// Box layouts that take spacers only on the platforms a caller's mask names (bit 0: this one).
class ombi_box_layout : public QBoxLayout {
public:
    explicit ombi_box_layout(QBoxLayout::Direction direction);
    // `first_size` belongs to another platform's spacing and is ignored here.
    void add_spacer(int first_size, int size, int platform_mask);
};

class ombi_horizontal_layout : public ombi_box_layout {
public:
    ombi_horizontal_layout();
};

class ombi_vertical_layout : public ombi_box_layout {
public:
    ombi_vertical_layout();
};

} // namespace ombi::frontend
