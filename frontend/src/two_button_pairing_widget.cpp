/*
 * Guides a person through entering a passkey with left and right mouse clicks, closed by a click
 * of both buttons. Each entry code goes to on_device_pairing_passkey_entry(), which moves the
 * passkey cursor and the progress count at once, shows the clicked button and starts a one-second
 * timer. The timer leads to update_ui_for_pass_key_code(), which redraws the dots and asks for the
 * next click. set_passkey() must come before the first entry, because without a sequence entries
 * are ignored. m_expected_click links the two halves: 0 none, 1 left, 2 right, 3 both.
 */
#include "two_button_pairing_widget.h"

#include <exception>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/ombi_controls.h"
#include "ombi/devices/passkey_helper.h"
#include "ombi/protocol/devices.pb.h"
#include "ombi/util/logging.h"
#include "screens_style.h"

namespace ombi::frontend {

namespace {

namespace two_button_pb = ombi::protocol::devices;

// The passkey value has 20 bits; a cursor outside them has no click to ask for.
constexpr int two_button_highest_bit = 19;

const char* const two_button_start_image = ":/img/two_button_pairing_start_2x.png";
const char* const two_button_click_left_image = ":/img/two_button_pairing_click_left_2x.png";
const char* const two_button_click_right_image = ":/img/two_button_pairing_click_right_2x.png";
const char* const two_button_click_both_image = ":/img/two_button_pairing_click_both_2x.png";
const char* const two_button_left_clicked_image = ":/img/two_button_pairing_left_clicked_2x.png";
const char* const two_button_right_clicked_image = ":/img/two_button_pairing_right_clicked_2x.png";
const char* const two_button_both_clicked_image = ":/img/two_button_pairing_both_clicked_2x.png";
const char* const two_button_dot_done = ":/img/pairing_progress_done_2x.png";
const char* const two_button_dot_current = ":/img/pairing_progress_current_2x.png";
const char* const two_button_dot_pending = ":/img/pairing_progress_pending_2x.png";

const char* const two_button_instruction_css =
    "QLabel { margin-top: 16px; font-family: \"%font%\"; font-weight: 700; font-size: 14px; "
    "color: #222425; }";
const char* const two_button_dot_css = "QLabel { margin: 0px; margin-right: 6px; }";

} // namespace

// The pictures are decoded by reset(), which runs before each showing of the screen: the
// window builds this screen hidden at start, where nothing needs them yet.
two_button_pairing_widget::two_button_pairing_widget() {
    // Made without a parent, like the progress row and its dots: setting the layout makes them
    // children of this widget, which then deletes them.
    m_mouse_image = new scalable_image(QSize(52, 84));
    m_mouse_path = QString::fromLatin1(two_button_start_image);
    m_layout->addWidget(m_mouse_image, 0, Qt::AlignHCenter);

    m_instruction = new QLabel(this);
    m_instruction->setText(QStringLiteral(" "));
    m_instruction->setMargin(0);
    m_instruction->setAlignment(Qt::AlignCenter);
    m_instruction->setStyleSheet(screens_css(QString::fromLatin1(two_button_instruction_css)));
    // The effect belongs to the label once set. It starts at 0, so the instruction stays invisible
    // until the first fade-in.
    m_opacity = new QGraphicsOpacityEffect(m_instruction);
    m_opacity->setOpacity(0);
    m_instruction->setGraphicsEffect(m_opacity);
    m_layout->addWidget(m_instruction);

    m_progress_widget = new QWidget;
    auto* dots = new QHBoxLayout(m_progress_widget);
    dots->setMargin(0);
    dots->setSpacing(0);
    dots->setContentsMargins(0, 4, 0, 0);
    dots->addStretch();
    // One dot more than there are passkey clicks: the last one stands for the click of both
    // buttons. m_dot_paths runs parallel to m_dots, index for index.
    for (int k = 0; k <= m_number_of_clicks; ++k) {
        auto* dot = new scalable_image(QSize(12, 4));
        dot->setStyleSheet(QString::fromLatin1(two_button_dot_css));
        m_dots.push_back(dot);
        m_dot_paths.emplace_back(QString::fromLatin1(two_button_dot_pending));
        dots->addWidget(dot);
    }
    dots->addStretch();
    m_layout->addWidget(m_progress_widget);
    m_layout->addSpacing(33);
    setLayout(m_layout);

    // Slide and fade run in pairs with the same duration. The slides get their end points later,
    // at the first passkey entry, when the label's place is known.
    m_slide_in = new QPropertyAnimation(m_instruction, "pos", this);
    m_slide_out = new QPropertyAnimation(m_instruction, "pos", this);
    m_fade_in = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade_out = new QPropertyAnimation(m_opacity, "opacity", this);
    for (auto* animation : {m_slide_in, m_slide_out, m_fade_in, m_fade_out})
        animation->setDuration(m_animation_duration);
    m_fade_in->setStartValue(0.0);
    m_fade_in->setEndValue(1.0);
    m_fade_out->setStartValue(1.0);
    m_fade_out->setEndValue(0.0);
    connect(m_slide_in, &QPropertyAnimation::finished, this,
            &two_button_pairing_widget::stop_in_animation);
    connect(m_fade_in, &QPropertyAnimation::finished, this,
            &two_button_pairing_widget::stop_in_animation);
    connect(m_slide_out, &QPropertyAnimation::finished, this,
            &two_button_pairing_widget::stop_out_animation);
    connect(m_fade_out, &QPropertyAnimation::finished, this,
            &two_button_pairing_widget::stop_out_animation);
}

two_button_pairing_widget::~two_button_pairing_widget() = default;

// Path and picture change together, so that mouse_image() reports what is on the screen.
void two_button_pairing_widget::show_mouse(const QString& path) {
    m_mouse_path = path;
    m_mouse_image->set_image(path);
    m_mouse_image->update();
}

// The index is not checked: it must be below m_dots.size().
void two_button_pairing_widget::show_dot(std::size_t index, const QString& path) {
    m_dot_paths[index] = path;
    m_dots[index]->set_image(path);
    m_dots[index]->update();
}

QString two_button_pairing_widget::instruction() const {
    return m_instruction->text();
}
QString two_button_pairing_widget::mouse_image() const {
    return m_mouse_path;
}
std::vector<QString> two_button_pairing_widget::dot_images() const {
    return m_dot_paths;
}

// Replaces the whole sequence but leaves progress and pictures alone; those are reset()'s part.
void two_button_pairing_widget::set_passkey(const std::vector<std::uint8_t>& passkey) {
    m_passkey_sequence =
        std::make_unique<ombi::devices::passkey_helper>(passkey, m_number_of_clicks);
}

// Back to the state before any entry: progress 0 and no expected click. The passkey sequence is
// kept; START or CLEAR rewinds it.
void two_button_pairing_widget::reset() {
    m_progress = 0;
    m_expected_click = 0;
    m_instruction->setText(QStringLiteral(" "));
    for (std::size_t k = 0; k < m_dots.size(); ++k)
        show_dot(k, QString::fromLatin1(two_button_dot_pending));
    show_mouse(QString::fromLatin1(two_button_start_image));
    update();
}

void two_button_pairing_widget::on_device_pairing_passkey_entry(const PassKeyCode& code) {
    // The receiver displays the passkey before the first entry; an entry without one has no
    // sequence to follow.
    if (!m_passkey_sequence) {
        OMBI_LOG_WARNING("frontend", "Passkey entry %d before any passkey; ignored.\n",
                         static_cast<int>(code));
        return;
    }
    // Taken at an entry and not in the constructor, where the layout has not placed the label yet,
    // and then kept, since a later reading could catch the label in mid-slide. With home at (40,
    // 120) the text comes in from (130, 120) and leaves towards (-60, 120). A position of (0, 0)
    // counts as null and is read again at the next entry.
    if (m_home.isNull()) {
        m_home = m_instruction->pos();
        m_slide_in_start = m_home + QPoint(90, 0);
        m_slide_out_end = m_home - QPoint(100, 0);
        m_slide_out->setStartValue(m_home);
        m_slide_out->setEndValue(m_slide_out_end);
        m_slide_in->setStartValue(m_slide_in_start);
        m_slide_in->setEndValue(m_home);
    }
    // Progress is the 1-based number of the current dot. For 10 clicks there are 11 dots: START
    // gives 1, ten DIGIT_INs bring it to 11, the dot for both buttons, and END makes it 12, past
    // the last dot, so that all are drawn as done.
    switch (code) {
    case two_button_pb::Receiver_PassKeyEntry_PassKeyCode_START:
    case two_button_pb::Receiver_PassKeyEntry_PassKeyCode_CLEAR:
        m_passkey_sequence->rewind();
        m_progress = 1;
        break;
    case two_button_pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN:
        // Entering a digit steps the cursor back because the passkey is asked for from its highest
        // bit down; DIGIT_OUT takes a click back and steps up again.
        m_passkey_sequence->step_back();
        ++m_progress;
        break;
    case two_button_pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_OUT:
        m_passkey_sequence->step_forward();
        --m_progress;
        break;
    case two_button_pb::Receiver_PassKeyEntry_PassKeyCode_END: ++m_progress; break;
    default: break;
    }
    if (code == two_button_pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN ||
        code == two_button_pb::Receiver_PassKeyEntry_PassKeyCode_END) {
        // The code does not tell which button was clicked, so the picture shows the one last asked
        // for. With 0, when nothing was asked for, the picture stays as it is.
        const char* feedback = m_expected_click == 1   ? two_button_left_clicked_image
                               : m_expected_click == 2 ? two_button_right_clicked_image
                               : m_expected_click == 3 ? two_button_both_clicked_image
                                                       : nullptr;
        if (feedback)
            show_mouse(QString::fromLatin1(feedback));
        m_fade_out->start();
        m_slide_out->start();
    }
    // The timer reads the last code and the progress when it fires, not as they are now. Of two
    // DIGIT_INs half a second apart, the first timer already draws the state after both, and the
    // second draws it again.
    m_last_code = code;
    OMBI_LOG_INFO("frontend",
                  "Delay for a second showing the ui for next pass key code %d and progresing "
                  "index: %d.\n",
                  m_last_code, m_progress);
    ++m_pending_timers;
    // With this widget as context, the timer is dropped if the widget is destroyed first.
    // Exceptions stop in the lambda, because none may pass through Qt's event delivery.
    QTimer::singleShot(1000, this, [this] {
        --m_pending_timers;
        try {
            on_pass_key_clicked_timer_elapsed();
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("frontend", "Two-button screen update failed: %s\n", e.what());
        }
    });
}

void two_button_pairing_widget::on_pass_key_clicked_timer_elapsed() {
    OMBI_LOG_INFO("frontend",
                  "Current click timer elapsed to update ui for the next clickable item. Pass "
                  "key code is: %d and progressing index is: %d.\n",
                  m_last_code, m_progress);
    update_ui_for_pass_key_code(m_last_code);
}

void two_button_pairing_widget::update_ui_for_pass_key_code(int code) {
    OMBI_LOG_INFO("frontend", "Update ui for next pass key code: %d and progressing index: %d.\n",
                  code, m_progress);
    // CLEAR and DIGIT_OUT end here: they have moved the cursor and the count, but the screen waits
    // for the next START, DIGIT_IN or END.
    if (code != two_button_pb::Receiver_PassKeyEntry_PassKeyCode_START &&
        code != two_button_pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN &&
        code != two_button_pb::Receiver_PassKeyEntry_PassKeyCode_END)
        return;
    for (std::size_t i = 0; i < m_dots.size(); ++i) {
        // Progress counts from 1, the vector from 0. At progress 3, dots 0 and 1 become done, dot
        // 2 becomes current, and the loop stops without touching the rest.
        const int k = static_cast<int>(i) + 1;
        if (k < m_progress) {
            show_dot(i, QString::fromLatin1(two_button_dot_done));
        } else if (k == m_progress) {
            show_dot(i, QString::fromLatin1(two_button_dot_current));
            break;
        }
    }
    // After END there is nothing left to ask for: the picture of both buttons clicked stays, and
    // the faded-out instruction does not come back.
    if (code == two_button_pb::Receiver_PassKeyEntry_PassKeyCode_END || !m_passkey_sequence)
        return;

    // Tested before the cursor and the bit: at the end of the sequence only the click of both
    // buttons remains.
    if (m_passkey_sequence->at_end()) {
        show_mouse(QString::fromLatin1(two_button_click_both_image));
        m_instruction->setText(tr("click-left-and-right-button"));
        m_expected_click = 3;
    } else if (m_passkey_sequence->cursor() > two_button_highest_bit) {
        // Clicks taken back past the passkey's highest bit: there is no click to ask for
        // until the device steps down again.
        OMBI_LOG_WARNING("frontend", "Passkey position %d is past bit %d; no instruction.\n",
                         m_passkey_sequence->cursor(), two_button_highest_bit);
        show_mouse(QString::fromLatin1(two_button_start_image));
        m_instruction->setText(QStringLiteral(" "));
        // The next DIGIT_IN then shows no clicked button. Returning here also skips the
        // animations, as there is no text to bring in.
        m_expected_click = 0;
        return;
    } else if (m_passkey_sequence->current_bit()) {
        // A set bit is a right click, a clear bit a left one: bits 1, 0, 1 ask for right, left,
        // right.
        show_mouse(QString::fromLatin1(two_button_click_right_image));
        m_instruction->setText(tr("click-right-button"));
        m_expected_click = 2;
    } else {
        show_mouse(QString::fromLatin1(two_button_click_left_image));
        m_instruction->setText(tr("click-left-button"));
        m_expected_click = 1;
    }
    m_fade_in->start();
    m_slide_in->start();
}

// Connected to both animations of the pair, so whichever finishes first stops the other too.
// stop() does not emit finished(), so this does not call itself again.
void two_button_pairing_widget::stop_in_animation() {
    m_slide_in->stop();
    m_fade_in->stop();
}

// The same for the outgoing pair, which starts at a click, while the incoming pair starts when the
// timer has fired.
void two_button_pairing_widget::stop_out_animation() {
    m_slide_out->stop();
    m_fade_out->stop();
}

} // namespace ombi::frontend
