#pragma once

#include <memory>

#include <QSize>

class QLabel;

namespace ombi::frontend {

// The sizes a label of rich text asks its layout for (its size hint, its minimum size hint and
// its height for a width), worked out as QLabel works them out, from a document of the label's
// text kept for the purpose. QLabel lays its one document out again for every width it is asked
// about and once more to put the document back as it paints it, and does the whole sequence
// again for each question; here each width is laid out once, and every answer is kept until the
// text, the font or anything else the sizes depend on changes. A new text (a change of
// language) then costs a few layouts instead of some twenty, and asking again costs none.
class rich_label_metrics {
public:
    rich_label_metrics();
    ~rich_label_metrics();
    rich_label_metrics(const rich_label_metrics&) = delete;
    rich_label_metrics& operator=(const rich_label_metrics&) = delete;

    // Whether the label's sizes can be found here: it shows rich text, without a frame, and
    // neither a picture nor a mnemonic for a buddy (whose underline QLabel writes into its own
    // document).
    static bool applies(const QLabel& label);

    // What QLabel::sizeHint, QLabel::minimumSizeHint and QLabel::heightForWidth give for the
    // label as it is now; `applies` must hold.
    QSize size_hint(const QLabel& label);
    QSize minimum_size_hint(const QLabel& label);
    int height_for_width(const QLabel& label, int width);

    // The hints are found again at the next question, with the label's minimum size as it is
    // then.
    void forget_hints();

    // How many times the document has been laid out for a width so far.
    int layouts() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

} // namespace ombi::frontend
