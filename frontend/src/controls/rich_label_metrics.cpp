#include "controls/rich_label_metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMargins>
#include <QMovie>
#include <QPicture>
#include <QPixmap>
#include <QSizePolicy>
#include <QString>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QTextOption>

namespace ombi::frontend {

namespace {

// Everything of the label that its sizes depend on.
struct rich_label_state {
    QString text;
    QFont font;
    int alignment = 0;
    bool word_wrap = false;
    int margin = 0;
    int indent = 0;
    int frame_width = 0;
    QMargins contents;
    QSize minimum_size;
    QSizePolicy policy;

    static rich_label_state of(const QLabel& label) {
        return {label.text(),
                label.font(),
                static_cast<int>(label.alignment()),
                label.wordWrap(),
                label.margin(),
                label.indent(),
                label.frameWidth(),
                label.contentsMargins(),
                label.minimumSize(),
                label.sizePolicy()};
    }
    // All but the minimum size, which QLabel's hints do not follow (see `follow`).
    bool same_text_and_box(const rich_label_state& o) const {
        return text == o.text && font == o.font && alignment == o.alignment &&
               word_wrap == o.word_wrap && margin == o.margin && indent == o.indent &&
               frame_width == o.frame_width && contents == o.contents && policy == o.policy;
    }
};

} // namespace

struct rich_label_metrics::impl {
    bool measured = false;
    rich_label_state state;
    std::unique_ptr<QTextDocument> document;
    bool hints_known = false;
    QSize hint;
    QSize minimum_hint;
    // The size for a width, per width asked (QLabel's `sizeForWidth`); a label is asked about
    // a handful of widths.
    std::vector<std::pair<int, QSize>> sizes;
    int layouts = 0;

    // Starts again when the label has changed since it was last measured.
    void follow(const QLabel& label) {
        rich_label_state now = rich_label_state::of(label);
        const bool same_text = measured && now.same_text_and_box(state);
        if (same_text && now.minimum_size == state.minimum_size)
            return;
        state = std::move(now);
        measured = true;
        sizes.clear();
        // QLabel keeps its hints through a change of its minimum size (only a change of its
        // text, its font, its box or its policy renews them: see forget_hints), while each
        // height for a width follows the minimum width at once: the same here.
        if (same_text)
            return;
        hints_known = false;
        // A new document has no layout yet: the text, its options and its margin are set
        // without one, and the first width asked lays it out once.
        document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDefaultFont(state.font);
        document->setHtml(state.text);
        QTextOption option = document->defaultTextOption();
        option.setAlignment(Qt::Alignment(state.alignment));
        option.setWrapMode(state.word_wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
        document->setDefaultTextOption(option);
        QTextFrameFormat frame = document->rootFrame()->frameFormat();
        frame.setMargin(0);
        document->rootFrame()->setFrameFormat(frame);
    }

    // The document's size, as whole pixels, laid out by `lay_out`.
    template <typename Layout>
    QSize document_size(Layout lay_out) {
        ++layouts;
        lay_out(*document);
        const QSizeF size = document->size();
        return QSize(static_cast<int>(std::ceil(size.width())),
                     static_cast<int>(std::ceil(size.height())));
    }

    // QLabel's size for a width: the document's, with the label's margin, indent and contents
    // margins around it; less than 0 for the label's own choice of width.
    QSize size_for_width(int width) {
        if (state.minimum_size.width() > 0)
            width = std::max(width, state.minimum_size.width());
        // Unwrapped text is laid out at its natural width whatever the width asked.
        const int key = state.word_wrap ? width : -1;
        for (const auto& [w, size] : sizes) {
            if (w == key)
                return size;
        }
        const int align = state.alignment;
        int horizontal = 2 * state.margin;
        int vertical = horizontal;
        int indent = state.indent;
        if (indent < 0 && state.frame_width)
            indent =
                QFontMetrics(state.font).horizontalAdvance(QLatin1Char('x')) - state.margin * 2;
        if (indent > 0) {
            if (align & (Qt::AlignLeft | Qt::AlignRight))
                horizontal += indent;
            if (align & (Qt::AlignTop | Qt::AlignBottom))
                vertical += indent;
        }
        const QSize contents(state.contents.left() + state.contents.right(),
                             state.contents.top() + state.contents.bottom());
        QSize text;
        if (!state.word_wrap) {
            text = document_size([](QTextDocument& d) { d.setTextWidth(-1); });
        } else if (width >= 0) {
            const int text_width = std::max(width - horizontal - contents.width(), 0);
            text = document_size([&](QTextDocument& d) { d.setTextWidth(text_width); });
        } else {
            // The width QTextDocument finds best for the text.
            text = document_size([](QTextDocument& d) { d.adjustSize(); });
        }
        const QSize size = (QSize(text.width() + horizontal, text.height() + vertical) + contents)
                               .expandedTo(state.minimum_size);
        sizes.emplace_back(key, size);
        return size;
    }

    void find_hints() {
        if (hints_known)
            return;
        hint = size_for_width(-1);
        // As QLabel: the height of one line, the width of the longest word, and no taller
        // than the hint.
        minimum_hint = QSize(size_for_width(0).width(), size_for_width(QWIDGETSIZE_MAX).height());
        if (hint.height() < minimum_hint.height())
            minimum_hint.setHeight(hint.height());
        hints_known = true;
    }
};

rich_label_metrics::rich_label_metrics() : m_impl(std::make_unique<impl>()) {}

rich_label_metrics::~rich_label_metrics() = default;

bool rich_label_metrics::applies(const QLabel& label) {
    // A frame (a style sheet's margin makes one) is left to QLabel: the window's description
    // under a sheet with a bottom margin came out a pixel taller here than QLabel has it.
    if (label.buddy() || label.movie() || !label.pixmap(Qt::ReturnByValue).isNull() ||
        !label.picture(Qt::ReturnByValue).isNull() || label.frameWidth() != 0)
        return false;
    const Qt::TextFormat format = label.textFormat();
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

QSize rich_label_metrics::size_hint(const QLabel& label) {
    (void)minimum_size_hint(label);
    return m_impl->hint;
}

QSize rich_label_metrics::minimum_size_hint(const QLabel& label) {
    label.ensurePolished();
    m_impl->follow(label);
    m_impl->find_hints();
    return m_impl->minimum_hint;
}

int rich_label_metrics::height_for_width(const QLabel& label, int width) {
    m_impl->follow(label);
    return m_impl->size_for_width(width).height();
}

void rich_label_metrics::forget_hints() {
    m_impl->hints_known = false;
}

int rich_label_metrics::layouts() const {
    return m_impl->layouts;
}

} // namespace ombi::frontend
