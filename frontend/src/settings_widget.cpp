/*
 * Runs the settings page: update status and its action, automatic updates, language, usage data
 * and the licence link. State lives in plain members first and the widgets are made from it at the
 * first showing, so status, timers and settings work on a page that was not opened yet. A status
 * from the backend passes through on_update_status_changed to show_update_status, which picks
 * text, spinner and action. A user's choice enters by a slot, which stores it and then saves or
 * signals it. create_layout loads the settings and starts the timers.
 */
#include "settings_widget.h"

#include <climits>
#include <cstddef>
#include <exception>
#include <iterator>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDate>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QLocale>
#include <QTimerEvent>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "configuration_entries.h"
#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "controls/ombi_layouts.h"
#include "frontend_values.h"
#include "ombi/protocol/application.pb.h"
#include "ombi/protocol/devices.pb.h"
#include "ombi/protocol/updates.pb.h"
#include "ombi/settings/app_languages.h"
#include "ombi/settings/setting_keys.h"
#include "ombi/util/app_config.h"
#include "ombi/util/logging.h"
#include "screens_style.h"

namespace ombi::frontend {

namespace {

namespace settings_pb = ombi::protocol::updates;
namespace settings_keys = ombi::app_config::keys;

// The category under which both of the page's analytics events, "auto_update" and "app_language",
// are posted.
constexpr int settings_category_app = 1;
const char* const settings_page_name = "app_settings_pg";

// Rich text brings the look of its links along: set_status_text and set_texts put this block in
// front of the text, because the label's own style sheet below does not describe links.
const char* const settings_link_style =
    "<style>a { color: #814EFA; font-weight: bold; text-decoration: none; }</style>";

// "%font%" is no style sheet syntax: a style that holds it must go through screens_css before it
// reaches a widget. The check box style has no such marker and is set as it stands.
const char* const settings_title_css =
    "QLabel { font-family: \"%font%\"; font-weight: 700; font-size: 16px; color: #222425; }";
// A label with a link takes the keyboard's focus, which its background shows.
const char* const settings_status_css =
    "QLabel { font-family: \"%font%\"; font-weight: 300; font-size: 14px; color: #222425; } "
    "QLabel:focus { background-color: #EFE9FE; border-radius: 4px; }";
const char* const settings_action_css =
    "QLabel { font-family: \"%font%\"; font-weight: 700; font-size: 14px; line-height: 14px; "
    "color: #814EFA; } QLabel:disabled { color: rgba(129, 78, 250, 0.4); } "
    "QLabel:hover:enabled { color: #673EC8; }";
const char* const settings_try_again_css =
    "QLabel { font-family: \"%font%\"; font-weight: 700; font-size: 14px; line-height: 14px; "
    "color: rgba(255, 41, 71, 1.0); } QLabel:disabled { color: rgba(255, 41, 71, 0.4); }";
// The focused indicator trades its 2 pixels of padding for a 2 pixel border, so its outer size
// stays the same (28 + 2 * 2 wide either way) and the box does not jump when the focus comes or
// goes.
const char* const settings_check_box_css =
    "QCheckBox { outline: none; } "
    "QCheckBox::indicator { width: 28px; height: 16px; margin: 2px; padding: 2px; } "
    "QCheckBox::indicator:checked:hover { image: url(:/img/checkbox_checked_hover_2x.png); } "
    "QCheckBox::indicator:checked { image: url(:/img/checkbox_checked_2x.png); } "
    "QCheckBox::indicator:unchecked { image: url(:/img/checkbox_unchecked_2x.png); } "
    "QCheckBox::indicator:focus { border: 2px solid #814EFA; border-radius: 4px; padding: 0px; }";
const char* const settings_description_css =
    "QLabel { font-family: \"%font%\"; font-weight: 300; font-size: 14px; color: #222425; } "
    "QLabel:focus { background-color: #EFE9FE; border-radius: 4px; }";
const char* const settings_eula_title_css =
    "QLabel { font-family: \"%font%\"; font-weight: 700; font-size: 16px; color: #814EFA; } "
    "QLabel:hover:enabled { color: #673EC8; }";
const char* const settings_eula_description_css =
    "QLabel { font-family: \"%font%\"; font-weight: 300; font-size: 11px; color: #222425; "
    "margin-bottom: 32px; }";

// Caps a label near the width of its text so that the page's vertical layout cannot stretch it
// over the whole row. A text 120 pixels wide with spaces of 4 gives at most 120 + 2 * 4 = 128. The
// cap does not follow the text: it has to be set again after each setText, as set_texts does.
void settings_fit_label_width(QLabel* label) {
    const QFontMetrics metrics(label->font());
    label->setMaximumWidth(metrics.horizontalAdvance(label->text()) +
                           2 * metrics.horizontalAdvance(QLatin1Char(' ')));
}

// A status without a manifest gives an empty version.
std::string settings_manifest_version(const settings_pb::DownloadResult& status) {
    return status.has_manifest() ? status.manifest().version() : std::string();
}

// Exceptions stop at the slot: Qt's event loop must never see one.
template <typename Body>
void settings_guarded(const char* what, Body body) {
    // A throw abandons the rest of `body`, but steps already taken stay taken: if saving a
    // language throws, the language is already set while locale_changed is not emitted. `what`
    // names the action in the log.
    try {
        body();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Settings page %s failed: %s\n", what, e.what());
    } catch (...) {
        OMBI_LOG_ERROR("frontend", "Settings page %s failed\n", what);
    }
}

} // namespace

const std::map<int, language_entry>& settings_widget::language_table() {
    // Built at the first call and kept until the program ends, so references to the table and its
    // rows stay valid. The key of a row is also its index in the language list; load_app_values
    // and on_language_combobox_activated rely on that.
    static const std::map<int, language_entry> table = [] {
        std::map<int, language_entry> rows;
        // Row 0 uses the system's language; the rows after it are the program's languages in
        // their order, by the codes the setting stores (a SET of another one is refused).
        const struct {
            const char* english;
            const char* native;
        } names[] = {
            {"Danish", "Dansk"},
            {"German", "Deutsch"},
            {"Greek", "Ελληνικά"},
            {"English", "English"},
            {"Spanish", "Español"},
            {"Finnish", "Suomi"},
            {"French", "Français"},
            {"Italian", "Italiano"},
            {"Japanese", "日本語"},
            {"Korean", "한국어"},
            {"Dutch", "Nederlands"},
            {"Norwegian", "Norsk"},
            {"Polish", "Polski"},
            {"Portuguese (Brazil)", "Português (Brasil)"},
            {"Portuguese (Portugal)", "Português (Portugal)"},
            {"Russian", "Русский"},
            {"Swedish", "Svenska"},
            {"Simplified Chinese", "简体中文"},
            {"Traditional Chinese", "繁體中文"},
        };
        // Only the number of names is checked here. Their order must follow app_languages too,
        // since names and codes are paired by position: two names swapped here would store one
        // language under the other's label.
        static_assert(std::size(names) == ombi::app_config::app_languages.size(),
                      "one name for each of the program's languages");
        rows.emplace(0, language_entry{"", "", QStringLiteral("Use system language")});
        // Row 0 is taken, so the language at position i lands in row i + 1: English, at position
        // 3, becomes row 4, and the 19 names fill rows 1 to 19.
        for (std::size_t i = 0; i < std::size(names); ++i)
            rows.emplace(static_cast<int>(i) + 1,
                         language_entry{names[i].english,
                                        std::string(ombi::app_config::app_languages[i]),
                                        QString::fromUtf8(names[i].native)});
        return rows;
    }();
    return table;
}

// Fits a configured interval into the int a Qt timer takes: -5 becomes 0, 60000 stays 60000, and
// 3000000000 becomes INT_MAX (2147483647). Without the upper bound the cast could turn a long wait
// into a negative or a short one.
int settings_widget::timer_interval(std::int64_t milliseconds) {
    if (milliseconds < 0)
        return 0;
    if (milliseconds > INT_MAX)
        return INT_MAX;
    return static_cast<int>(milliseconds);
}

// The status object is made in the initializer list because retrieve_updater_status, called from
// the body, writes into it.
settings_widget::settings_widget(settings_backend& backend, QWidget* parent)
    : ombi_widget(parent), m_backend(backend),
      m_update_status(std::make_unique<settings_pb::DownloadResult>()) {
    // The widgets wait for the page's first showing: most starts never open it, and building
    // them (their fonts, style sheets and the language list) is a good part of the window's
    // start. What the page does from the start, it does without them.
    retrieve_updater_status();
}

// Builds the widgets on demand, so that a caller gets a real label even before the page was shown
// for the first time.
QWidget* settings_widget::current_update_action() {
    build_widgets();
    return action_label(m_current_action);
}

// Maps an action to its label; a value that is neither of the two named cases falls back to the
// check label. The labels exist only after build_widgets, so callers either build first or test
// m_built.
ombi_label_underline_focused* settings_widget::action_label(int action) const {
    switch (action) {
    case TRY_AGAIN_ACTION: return m_try_again;
    case INSTALL_ACTION: return m_install;
    default: return m_check;
    }
}

// Records the wish even when there is no label yet; build_widgets applies the recorded flags when
// it makes the labels. set_action_enabled works the same way.
void settings_widget::set_action_shown(int action, bool shown) {
    m_action_shown[action] = shown;
    if (m_built)
        action_label(action)->setVisible(shown);
}

void settings_widget::set_action_enabled(int action, bool enabled) {
    m_action_enabled[action] = enabled;
    if (m_built)
        action_label(action)->setEnabled(enabled);
}

void settings_widget::build_widgets() {
    if (m_built)
        return;
    // Set before anything is made, because the helpers called further down test it: with the flag
    // still false, show_spinner would return without touching the new widgets. It also makes a
    // second call return at once.
    m_built = true;
    m_version = new QLabel(this);
    m_status = new ombi_label(this, false);
    m_check = new ombi_label_underline_focused(this, true);
    m_try_again = new ombi_label_underline_focused(this, true);
    m_install = new ombi_label_underline_focused(this, true);
    m_auto_update_title = new QLabel(this);
    m_auto_update = new QCheckBox(this);
    m_language_title = new QLabel(this);
    m_language_list = new QDropDownList;
    m_language_list->setParent(this);
    m_share_title = new QLabel(this);
    m_share = new QCheckBox(this);
    m_share_description = new ombi_label(this, false);
    m_eula_title = new ombi_label_underline_focused(this, true);
    m_eula_description = new QLabel(this);
    // Made without a parent: build_layout puts it in the container's layout, and setting that
    // layout makes the container its parent and owner.
    m_spinner = new spinner_image(QSize(10, 10), 2);
    m_spinner_container = new QWidget(this);

    // The map is walked in ascending order of its keys, so each insertItem appends at exactly the
    // list's current end and the list index equals the table row. A gap in the keys would break
    // that match.
    for (const auto& [index, entry] : language_table())
        m_language_list->insertItem(index, entry.native_name);
    for (auto* action : {m_check, m_try_again, m_install})
        action->setFocusPolicy(Qt::NoFocus);
    build_layout();

    // The widgets take what the page holds before they report changes: nothing that already
    // happened happens again.
    m_status->setText(m_status_text);
    // Applies what set_action_shown and set_action_enabled recorded while there were no labels,
    // such as an install action that a status brought up before the first showing.
    for (int action = 0; action < UPDATE_ACTION_COUNT; ++action) {
        action_label(action)->setVisible(m_action_shown[action]);
        action_label(action)->setEnabled(m_action_enabled[action]);
    }
    m_auto_update->setChecked(m_auto_update_on);
    m_share->setChecked(m_share_on);
    m_language_list->setCurrentIndex(m_language_index);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_version, m_status, m_auto_update_title, m_auto_update,
                                         m_language_title, m_language_list, m_share_title, m_share,
                                         m_share_description, m_eula_title, m_eula_description})
        w->setVisible(!m_all_hidden);
    if (m_all_hidden) {
        m_share_description->setFocusPolicy(Qt::NoFocus);
        m_eula_title->setFocusPolicy(Qt::NoFocus);
    }
    // Sets the spinner by the state held so far; without this call the new container would show
    // even when nothing is being checked or downloaded.
    show_spinner(m_spinner_on);
    set_texts();

    // The list is connected by `activated`, which Qt sends for a user's choice but not for
    // setCurrentIndex, so loading the settings does not save a language again. The check boxes use
    // stateChanged, which also reports setChecked when the state differs. Connecting comes last so
    // that the setChecked calls above reach no slot.
    connect(m_language_list, QOverload<int>::of(&QComboBox::activated), this,
            &settings_widget::on_language_combobox_activated);
    connect(m_status, &QLabel::linkActivated, this, &settings_widget::on_status_label_activated);
    connect(m_check, QOverload<>::of(&ombi_label::clicked), this,
            &settings_widget::on_check_for_update_clicked);
    connect(m_auto_update, &QCheckBox::stateChanged, this,
            &settings_widget::on_automatic_install_update_checkbox_state_changed);
    connect(m_try_again, QOverload<>::of(&ombi_label::clicked), this,
            &settings_widget::on_app_download_retry_clicked);
    connect(m_install, QOverload<>::of(&ombi_label::clicked), this,
            &settings_widget::on_install_update_clicked);
    connect(m_share, &QCheckBox::stateChanged, this,
            &settings_widget::on_share_usage_data_checkbox_state_changed);
    connect(m_share_description, &QLabel::linkActivated, this,
            &settings_widget::on_privacy_policy_link_activated);
    connect(m_eula_title, QOverload<>::of(&ombi_label::clicked), this,
            &settings_widget::on_eula_clicked);
}

// The window's pages stack in one layout, which asks each page for its size, shown or not: the
// page without its widgets asks for what it asked for built with every widget hidden, its
// margins and spacers, so that no screen's size depends on whether the page was built.
const QLayout& settings_widget::unbuilt_layout() const {
    // Made once and kept, as the layout asks for its sizes often and these spacers do not change.
    if (m_unbuilt_layout)
        return *m_unbuilt_layout;
    // Mirrors build_layout without its widgets: a hidden widget takes no room in a Qt layout, so
    // margins, spacers and stretches are what is left. A change to one of them in build_layout has
    // to be made here as well, or the window's size would shift at the moment the page is built.
    auto* page = new ombi_vertical_layout;
    page->setSpacing(0);
    page->setMargin(0);
    page->setContentsMargins(32, 16, 32, 0);
    page->add_spacer(1, 3, 3);
    auto* status_row = new QHBoxLayout;
    status_row->setMargin(0);
    status_row->setSpacing(0);
    status_row->addSpacing(0);
    page->addLayout(status_row);
    page->addSpacing(-5);
    page->add_spacer(14, 20, 3);
    auto* auto_row = new QHBoxLayout;
    auto_row->addStretch();
    page->addLayout(auto_row);
    page->add_spacer(20, 26, 3);
    auto* language_row = new ombi_horizontal_layout;
    language_row->addStretch();
    language_row->add_spacer(0, 5, 3);
    page->addLayout(language_row);
    page->add_spacer(20, 26, 3);
    auto* share_row = new QHBoxLayout;
    share_row->addStretch();
    page->addLayout(share_row);
    page->add_spacer(7, 13, 3);
    page->add_spacer(29, 10, 3);
    page->addSpacing(1);
    m_unbuilt_layout.reset(page);
    return *page;
}

// Before the build the size comes from the stand-alone layout, afterwards from the page's own;
// minimumSizeHint switches in the same way.
QSize settings_widget::sizeHint() const {
    return m_built ? ombi_widget::sizeHint() : unbuilt_layout().sizeHint();
}

QSize settings_widget::minimumSizeHint() const {
    return m_built ? ombi_widget::minimumSizeHint() : unbuilt_layout().minimumSize();
}

settings_widget::~settings_widget() {
    cancel_automatic_checks_for_update();
}

// Only stores the addresses. The release notes and privacy addresses enter their texts when these
// are next formatted, so texts already made keep the old ones until retranslate; the licence
// address is read at the click.
void settings_widget::set_link_addresses(const QString& release_notes,
                                         const QString& privacy_policy,
                                         const QString& licence_agreement) {
    m_release_notes_address = release_notes;
    m_privacy_policy_address = privacy_policy;
    m_licence_agreement_address = licence_agreement;
}

void settings_widget::retrieve_updater_status() {
    OMBI_LOG_DEBUG("frontend", "Reading App update status...\n");
    settings_pb::DownloadResult result;
    // When the backend has nothing to give, the status keeps what it held and nothing is drawn. On
    // success the whole record is replaced, and the texts follow with the next show_update_status.
    if (!m_backend.check_pending_updates(result))
        return;
    *m_update_status = result;
    if (result.result() == settings_pb::DownloadResult_FerrinResult_ReadyForInstallation)
        OMBI_LOG_INFO("frontend", "Pending update is available.\n");
    else
        OMBI_LOG_INFO("frontend", "No Pending updates available.\n");
}

// Makes no widget, despite its name: it takes over the stored settings, formats the texts and
// starts the update timers. Calling it again is harmless to the timers, since those already set up
// are left running.
void settings_widget::create_layout() {
    load_app_values();
    retranslate();
    schedule_automatic_checks_for_update();
}

void settings_widget::build_layout() {
    // The widgets must exist before this runs, and setLayout at the end hands the finished layout
    // to the page. Margins and spacers here are repeated in unbuilt_layout.
    auto* page = new ombi_vertical_layout;
    page->setSpacing(0);
    page->setMargin(0);
    page->setContentsMargins(32, 16, 32, 0);

    m_version->setStyleSheet(screens_css(QString::fromLatin1(settings_title_css)));
    m_version->setFixedHeight(20);
    page->addWidget(m_version);
    page->add_spacer(1, 3, 3);

    auto* status_row = new QHBoxLayout;
    status_row->setMargin(0);
    status_row->setSpacing(0);
    status_row->setAlignment(Qt::AlignLeft);
    auto* spinner_layout = new ombi_horizontal_layout;
    spinner_layout->setMargin(0);
    spinner_layout->setSpacing(0);
    spinner_layout->setContentsMargins(0, 0, 10, 5);
    spinner_layout->addWidget(m_spinner);
    // Spinner and margins sit in a container of their own so that hiding it also removes the 10
    // pixels at the right, and the status text moves to the left edge.
    m_spinner_container->setLayout(spinner_layout);
    status_row->addWidget(m_spinner_container);
    status_row->addSpacing(0);
    m_status->setStyleSheet(screens_css(QString::fromLatin1(settings_status_css)));
    m_status->setFixedHeight(26);
    // Fixed as rich text, so that Qt does not guess from the content: the style block and links
    // are read as markup, and whatever is filled in must be escaped first.
    m_status->setTextFormat(Qt::RichText);
    status_row->addWidget(m_status);
    page->addLayout(status_row);
    // The negative spacing pulls the action labels 5 pixels up towards the status line, whose
    // fixed height leaves room below the text.
    page->addSpacing(-5);

    m_check->setObjectName(QStringLiteral("check-for-update"));
    m_try_again->setObjectName(QStringLiteral("try-again"));
    m_install->setObjectName(QStringLiteral("install-and-update"));
    m_check->setStyleSheet(screens_css(QString::fromLatin1(settings_action_css)));
    m_install->setStyleSheet(screens_css(QString::fromLatin1(settings_action_css)));
    m_try_again->setStyleSheet(screens_css(QString::fromLatin1(settings_try_again_css)));
    // The three labels stand one below the other, but show_only leaves one of them visible, and
    // hidden ones take no room, so the row looks like a single label that changes.
    for (auto* action : {m_check, m_try_again, m_install}) {
        action->set_page_name(settings_page_name);
        page->addWidget(action);
    }
    page->add_spacer(14, 20, 3);

    auto* auto_row = new QHBoxLayout;
    m_auto_update_title->setStyleSheet(screens_css(QString::fromLatin1(settings_title_css)));
    auto_row->addWidget(m_auto_update_title);
    auto_row->addStretch();
    m_auto_update->setStyleSheet(QString::fromLatin1(settings_check_box_css));
    m_auto_update->setFocusPolicy(Qt::NoFocus);
    auto_row->addWidget(m_auto_update);
    page->addLayout(auto_row);
    page->add_spacer(20, 26, 3);

    auto* language_row = new ombi_horizontal_layout;
    m_language_title->setStyleSheet(screens_css(QString::fromLatin1(settings_title_css)));
    language_row->addWidget(m_language_title);
    language_row->addStretch();
    // The view is replaced first, because the scroll mode below belongs to the view and would be
    // lost with the old one. The list owns the view it is given.
    m_language_list->setView(new QListView);
    // The rows of Japanese, Korean and Chinese names are taller than the others: scrolled by
    // rows, the end of the list would leave a gap where a sixth row fits.
    m_language_list->view()->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_language_list->setFixedSize(212, 48);
    m_language_list->setMaxVisibleItems(6);
    m_language_list->setFocusPolicy(Qt::NoFocus);
    language_row->addWidget(m_language_list);
    language_row->add_spacer(0, 5, 3);
    page->addLayout(language_row);
    page->add_spacer(20, 26, 3);

    auto* share_row = new QHBoxLayout;
    m_share_title->setFixedWidth(392);
    m_share_title->setWordWrap(true);
    m_share_title->setStyleSheet(screens_css(QString::fromLatin1(settings_title_css)));
    share_row->addWidget(m_share_title);
    share_row->addStretch();
    m_share->setStyleSheet(QString::fromLatin1(settings_check_box_css));
    m_share->setFocusPolicy(Qt::NoFocus);
    share_row->addWidget(m_share);
    page->addLayout(share_row);
    page->add_spacer(7, 13, 3);

    m_share_description->setWordWrap(true);
    m_share_description->setTextFormat(Qt::RichText);
    m_share_description->setStyleSheet(screens_css(QString::fromLatin1(settings_description_css)));
    m_share_description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    page->addWidget(m_share_description);
    page->add_spacer(29, 10, 3);

    m_eula_title->setWordWrap(true);
    m_eula_title->setStyleSheet(screens_css(QString::fromLatin1(settings_eula_title_css)));
    m_eula_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    page->addWidget(m_eula_title);
    page->addSpacing(1);
    m_eula_description->setWordWrap(true);
    m_eula_description->setStyleSheet(
        screens_css(QString::fromLatin1(settings_eula_description_css)));
    page->addWidget(m_eula_description);
    setLayout(page);
}

void settings_widget::show_page(focus_navigation& navigation) {
    build_widgets();
    // Cleared along with the showing, so that the flag tells the page's present state;
    // build_widgets above still saw the former value and may have made the widgets hidden.
    m_all_hidden = false;
    // Each widget shown would lay the whole page out again at once, every label measured in
    // texts that a change of language has just made new; the page is laid out once, when all
    // of it shows, as the last of those passes would have laid it out.
    struct layout_held {
        QLayout* layout;
        // A layout that is already disabled is not taken, as the destructor would otherwise enable
        // what somebody else had switched off.
        explicit layout_held(QLayout* l) : layout(l && l->isEnabled() ? l : nullptr) {
            if (layout)
                layout->setEnabled(false);
        }
        // Runs when show_page returns, thus after load_app_values has set the last widget.
        // Enabling the layout does not arrange anything by itself; activate() makes the one pass.
        ~layout_held() {
            if (!layout)
                return;
            layout->setEnabled(true);
            // As a widget shown would: only a page that shows is laid out now.
            if (layout->parentWidget()->isVisible())
                layout->activate();
        }
    } held(layout());
    m_version->show();
    m_status->show();
    // "See release notes" beside the update status, a link that comes and goes with the status:
    // Tab passes the line by while it holds none.
    navigation.add_link(m_status, MAIN_MENU, true);
    m_auto_update_title->show();
    m_auto_update->show();
    // The three actions are registered together although one shows at a time, since a new status
    // can change which one that is. The calls follow the order of the page from top to bottom.
    navigation.add_widget(m_check);
    navigation.add_widget(m_try_again);
    navigation.add_widget(m_install);
    navigation.add_widget(m_auto_update);
    m_language_title->show();
    m_language_list->show();
    navigation.add_widget(m_language_list);
    m_share_title->show();
    m_share->show();
    navigation.add_widget(m_share);
    m_share_description->show();
    navigation.add_link(m_share_description);
    m_eula_title->show();
    navigation.add_widget(m_eula_title);
    m_eula_description->show();
    // hide_all cleared the flags of all three actions but kept m_current_action, so the right one
    // can come back here.
    set_action_shown(m_current_action, true);
    // Read again at each showing, because the settings may have been changed elsewhere since the
    // last one. A box whose value differs then reports the change to its slot like a click.
    load_app_values();
}

void settings_widget::hide_all() {
    // Kept even without widgets, so that a page built later, for instance through
    // current_update_action, starts out hidden.
    m_all_hidden = true;
    for (int action = 0; action < UPDATE_ACTION_COUNT; ++action)
        set_action_shown(action, false);
    if (!m_built)
        return;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_version, m_status, m_auto_update_title, m_auto_update,
                                         m_language_title, m_language_list, m_share_title, m_share,
                                         m_share_description, m_eula_title, m_eula_description})
        w->hide();
    // Labels of a hidden page should not take the focus; show_page hands them to the navigation
    // again.
    action_label(m_current_action)->setFocusPolicy(Qt::NoFocus);
    m_share_description->setFocusPolicy(Qt::NoFocus);
    m_eula_title->setFocusPolicy(Qt::NoFocus);
}

namespace {

// A text with place markers, filled only once it is translated: before the window installs its
// translation `tr` gives back the key, which has no markers to fill (Qt would warn about each
// argument). The key shows until the translation's LanguageChange formats the text again.
QString settings_fill(const QString& text, const char* key, const QString& first) {
    return text == QLatin1String(key) ? text : text.arg(first);
}
// Both markers are filled in a single pass, so a "%2" that happens to stand inside `first` is kept
// as text. Two chained arg calls would replace it with `second`.
QString settings_fill(const QString& text, const char* key, const QString& first,
                      const QString& second) {
    return text == QLatin1String(key) ? text : text.arg(first, second);
}

} // namespace

// The widgets' fixed texts exist only after the build, but the status text is held in
// m_status_text and is therefore formatted either way. The signal goes out last, when the new
// texts and their widths are in place.
void settings_widget::retranslate() {
    if (m_built)
        set_texts();
    show_update_status(*m_update_status);
    Q_EMIT readjust();
}

void settings_widget::set_texts() {
    m_version->setText(settings_fill(tr("ombi-connect"), "ombi-connect",
                                     QString::fromStdString(ombi::app_config::app_version())));
    m_check->setText(tr("check-for-update-button"));
    settings_fit_label_width(m_check);
    m_try_again->setText(tr("try-again-button"));
    m_install->setText(tr("restart-to-update-button"));
    m_auto_update_title->setText(tr("automatically-install-update-title"));
    m_language_title->setText(tr("language-title"));
    // Row 0 is the one entry that is translated; the other languages keep their own names, so that
    // users find theirs whatever the page is set to. The rows must have been inserted before.
    m_language_list->setItemText(0, tr("language-use-system-language"));
    m_share_title->setText(tr("share-usage-data-title"));
    // The address lands inside markup, so it is escaped: an "&" between two query parameters
    // becomes "&amp;" and is turned back when the link is read.
    m_share_description->setText(QString::fromLatin1(settings_link_style) +
                                 settings_fill(tr("share-usage-data-description"),
                                               "share-usage-data-description",
                                               m_privacy_policy_address.toHtmlEscaped()));
    m_eula_title->setText(tr("eula-title"));
    settings_fit_label_width(m_eula_title);
    m_eula_description->setText(settings_fill(tr("eula-description"), "eula-description",
                                              QString::number(QDate::currentDate().year(), 10)));
}

// A box set to another state reports it as a click would, built or not.
void settings_widget::set_box(bool& state, QCheckBox* box, bool on,
                              void (settings_widget::*changed)(int)) {
    // With widgets, setChecked does the reporting: stateChanged reaches the same slot, and only
    // when the box really changes. Without them the code below does both by hand. Example: `state`
    // false and `on` true stores true and calls the slot with Qt::Checked; equal values call
    // nothing, so loading unchanged settings saves nothing.
    if (m_built) {
        box->setChecked(on);
        return;
    }
    if (state == on)
        return;
    state = on;
    (this->*changed)(on ? Qt::Checked : Qt::Unchecked);
}

void settings_widget::load_app_values() {
    set_box(m_auto_update_on, m_auto_update, get_auto_update_enabled(),
            &settings_widget::on_automatic_install_update_checkbox_state_changed);
    set_box(m_share_on, m_share, get_share_analytics(),
            &settings_widget::on_share_usage_data_checkbox_state_changed);
    // Row 0 stands for the system's language and is also the fallback when the stored code matches
    // no row.
    int index = 0;
    if (!get_use_system_language()) {
        const std::string language = get_language();
        for (const auto& [row, entry] : language_table()) {
            if (entry.locale_code == language) {
                index = row;
                break;
            }
        }
    }
    // Stored first for a page without widgets; build_widgets selects this row when it makes the
    // list.
    m_language_index = index;
    if (m_built)
        m_language_list->setCurrentIndex(index);
}

void settings_widget::set_status_text(const QString& rich_text) {
    // The text is kept whole, style block included, so that build_widgets can hand it to the label
    // unchanged. Callers escape the values they fill in.
    m_status_text = QString::fromLatin1(settings_link_style) + rich_text;
    if (m_built)
        m_status->setText(m_status_text);
}

// Leaves exactly one action visible and makes it the current one. All are hidden first, so it does
// not matter which was shown before.
void settings_widget::show_only(int action, bool enabled) {
    for (int other = 0; other < UPDATE_ACTION_COUNT; ++other)
        set_action_shown(other, false);
    m_current_action = action;
    set_action_shown(action, true);
    set_action_enabled(action, enabled);
}

void settings_widget::show_update_status(const settings_pb::DownloadResult& status) {
    // While a check runs, the stored status is out of date, so it is not looked at: the current
    // action stays in place but cannot be clicked. Texts redrawn for a new language during a check
    // therefore keep saying that it runs.
    if (m_checking_for_update) {
        show_spinner(true);
        set_status_text(tr("checking-update"));
        set_action_shown(m_current_action, true);
        set_action_enabled(m_current_action, false);
        return;
    }
    // Off by default for the results below; the download case turns it on again.
    show_spinner(false);
    // The version comes from the update's manifest and goes into a rich text label, so markup in
    // it has to be escaped.
    const QString version =
        QString::fromStdString(settings_manifest_version(status)).toHtmlEscaped();
    switch (status.result()) {
    case settings_pb::DownloadResult_FerrinResult_NoUpdateAvailable:
        set_status_text(settings_fill(tr("have-the-latest-app-version"),
                                      "have-the-latest-app-version",
                                      m_release_notes_address.toHtmlEscaped()));
        show_only(CHECK_ACTION, true);
        break;
    case settings_pb::DownloadResult_FerrinResult_DownloadSuccess:
    case settings_pb::DownloadResult_FerrinResult_ReadyForInstallation:
    case settings_pb::DownloadResult_FerrinResult_PayloadAlreadyExists:
        set_status_text(settings_fill(tr("new-app-version-available"), "new-app-version-available",
                                      version, m_release_notes_address.toHtmlEscaped()));
        show_only(INSTALL_ACTION, true);
        // Drawing the status is not free of effects: with automatic updates on, each pass through
        // here asks for the installation, also when a change of language or the check box caused
        // the redraw. The signal carries the unescaped version from the manifest, not the one made
        // for the label.
        if (get_auto_update_enabled())
            Q_EMIT install_update(true, settings_manifest_version(status));
        break;
    case settings_pb::DownloadResult_FerrinResult_DownloadFailure:
    case settings_pb::DownloadResult_FerrinResult_CheckFailure:
        set_status_text(tr("failed-to-download"));
        show_only(TRY_AGAIN_ACTION, true);
        break;
    case settings_pb::DownloadResult_FerrinResult_DownloadInProgress: {
        const QString percent = QString::number(status.download_percentage()) + QStringLiteral("%");
        set_status_text(
            settings_fill(tr("downloading-update"), "downloading-update", version, percent));
        // Unlike show_only this keeps m_current_action: the label that was current before the
        // download stays visible but disabled. After a retry, for example, "try again" stands
        // there greyed until the download ends.
        for (int action = 0; action < UPDATE_ACTION_COUNT; ++action)
            set_action_shown(action, false);
        set_action_shown(m_current_action, true);
        set_action_enabled(m_current_action, false);
        show_spinner(true);
        break;
    }
    case settings_pb::DownloadResult_FerrinResult_NoneReadyForInstallation:
        // Nothing is ready to install, which says little when automatic updates are off, so the
        // text then names that setting instead of claiming the latest version.
        set_status_text(get_auto_update_enabled()
                            ? settings_fill(tr("have-the-latest-app-version"),
                                            "have-the-latest-app-version",
                                            m_release_notes_address.toHtmlEscaped())
                            : tr("automatic-update-turned-off"));
        show_only(CHECK_ACTION, true);
        break;
    // An unknown result leaves text and action as they were; only the spinner has been stopped.
    default: break;
    }
}

void settings_widget::show_spinner(bool on) {
    // Remembered for build_widgets, which calls this again once the container and spinner exist.
    m_spinner_on = on;
    if (!m_built)
        return;
    if (on) {
        m_spinner_container->show();
        m_spinner->start();
    } else {
        m_spinner_container->hide();
        m_spinner->stop();
    }
}

// The user's way to a check: the page shows it at once and blocks the action against a second
// click, then sends the request. Timers call request_update_check directly and leave the page as
// it is.
void settings_widget::check_for_update() {
    OMBI_LOG_INFO("frontend", "Manual check for update started.\n");
    show_spinner(true);
    set_status_text(tr("checking-update"));
    set_action_enabled(m_current_action, false);
    request_update_check();
}

void settings_widget::request_update_check() {
    settings_pb::UpdateRequest request;
    // Device ids are added only for a page that sits inside another widget; otherwise the request
    // goes out without any.
    if (parentWidget()) {
        for (const auto& [id, device] : m_backend.devices()) {
            if (!device)
                continue;
            // A device is named by its model, or by its product id in decimal digits when the
            // model is empty: a pid of 0x1234 is sent as "4660".
            request.add_device_ids(!device->device_model().empty() ? device->device_model()
                                                                   : std::to_string(device->pid()));
        }
    }
    // The backend's answer tells whether a check is now under way. While it is true, scheduled
    // checks are skipped and show_update_status draws the checking text, until
    // on_update_status_changed clears it.
    m_checking_for_update = m_backend.check_for_update(request);
}

void settings_widget::on_update_status_changed(ombi::updates::DownloadResult_Ptr result) {
    settings_guarded("status change", [&] {
        // Must be cleared before the drawing below, which would otherwise take the branch for a
        // running check and ignore the new result.
        m_checking_for_update = false;
        // The result is copied into the page's own record, so redraws do not depend on how long
        // the sender keeps it. A null pointer counts as a status with no fields set.
        if (result)
            *m_update_status = *result;
        else
            m_update_status->Clear();
        show_update_status(*m_update_status);
    });
}

void settings_widget::on_install_update_clicked() {
    // The first argument separates the two senders of this signal: false for a click, true for the
    // automatic installation in show_update_status.
    settings_guarded("install", [&] { Q_EMIT install_update(false, std::string()); });
}

void settings_widget::on_check_for_update_clicked() {
    settings_guarded("update check", [&] { check_for_update(); });
}

void settings_widget::on_app_download_retry_clicked() {
    settings_guarded("update retry", [&] { check_for_update(); });
}

void settings_widget::on_automatic_install_update_checkbox_state_changed(int state) {
    settings_guarded("automatic update choice", [&] {
        const bool on = state != Qt::Unchecked;
        const nlohmann::json payload = {{"enabled", on ? 1 : 0}};
        // A failed analytics event is logged and no more; the choice itself is still applied and
        // saved.
        if (!m_backend.post_event(settings_category_app, "auto_update", payload.dump()))
            OMBI_LOG_ERROR("frontend", "Error posting analytics event with payload: %s\n",
                           payload.dump().c_str());
        // The order matters: saving and drawing both read the value back through
        // get_auto_update_enabled. The redraw is needed because the text for "none ready" depends
        // on the setting, and an update that is waiting is installed as soon as the box is ticked.
        set_auto_update_enabled(on);
        save_auto_update_choice();
        show_update_status(*m_update_status);
    });
}

void settings_widget::on_language_combobox_activated(int index) {
    settings_guarded("language choice", [&] {
        std::string name;
        std::string locale;
        const auto row = language_table().find(index);
        // An index outside the table is treated like row 0, so that no unknown code can be stored.
        if (index == 0 || row == language_table().end()) {
            name = "use system language";
            // Qt writes the system locale with an underscore, the event uses a hyphen: "pt_BR" is
            // sent as "pt-BR". This value goes into the event alone; the stored language is not
            // changed.
            locale =
                QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')).toStdString();
            set_use_system_language(true);
            OMBI_LOG_INFO("frontend", "User changed the locale to: %s\n", "Use System Language");
        } else {
            name = row->second.english_name;
            locale = row->second.locale_code;
            // Both values are set before save_language_choice, which reads them back to decide
            // what to write.
            set_language(locale);
            set_use_system_language(false);
            OMBI_LOG_INFO("frontend", "User changed the locale to: %s\n", locale.c_str());
        }
        const nlohmann::json payload = {{"language", name}, {"locale", locale}};
        if (!m_backend.post_event(settings_category_app, "app_language", payload.dump()))
            OMBI_LOG_ERROR("frontend", "Error posting analytics event with payload: %s\n",
                           payload.dump().c_str());
        save_language_choice();
        // Emitted last, so that whoever loads the new texts finds the choice already set and
        // handed to the backend.
        Q_EMIT locale_changed();
    });
}

void settings_widget::on_share_usage_data_checkbox_state_changed(int state) {
    settings_guarded("usage data choice", [&] {
        // Set before the signal, so that its receivers read the new value. Unlike the two choices
        // above, this slot does not write the configuration itself but leaves that to the signal.
        set_share_analytics(state != 0);
        Q_EMIT save_share_usage_data_consent();
    });
}

void settings_widget::on_status_label_activated(QString link) {
    // The link arrives as the address in the rich text, with its HTML escapes undone. TolerantMode
    // lets Qt mend small errors such as a space in it.
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

void settings_widget::on_privacy_policy_link_activated(QString link) {
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

void settings_widget::on_eula_clicked() {
    // The title is a clickable label without a link in its text, so the address comes from the
    // member and not from the label.
    QDesktopServices::openUrl(QUrl(m_licence_agreement_address, QUrl::TolerantMode));
}

// Each choice writes its own settings alone: a whole record read first and written back would
// undo what an API client changed in between.
void settings_widget::save_language_choice() {
    ombi::ui_endpoint::configuration_entries entries;
    // Written in either case, since it decides whether the stored language counts. Choosing the
    // system's language sends this entry alone and leaves the language stored before untouched.
    entries.with(settings_keys::use_system_language, get_use_system_language());
    // A language chosen while the system's is used would only be shadowed by it.
    if (!get_use_system_language())
        entries.with(settings_keys::language, get_language());
    m_backend.set_configuration(entries.record());
    OMBI_LOG_INFO("frontend", "Configuration updated with use_system_language: %d, language: %s\n",
                  get_use_system_language() ? 1 : 0, get_language().c_str());
}

void settings_widget::save_auto_update_choice() {
    // Sends the one changed setting. The caller has to set the new value first, as it is read back
    // here.
    m_backend.set_configuration(
        ombi::ui_endpoint::configuration_entries()
            .with(settings_keys::app_auto_update_enabled, get_auto_update_enabled())
            .record());
    OMBI_LOG_INFO("frontend", "Configuration updated with auto_update_enabled: %d\n",
                  get_auto_update_enabled() ? 1 : 0);
}

void settings_widget::schedule_automatic_checks_for_update() {
    const std::int64_t periodic = get_auto_update_check_interval();
    const std::int64_t initial = get_auto_update_initial_check_interval();
    // A timer counts 32-bit milliseconds: a longer interval waits as long as a timer can.
    const int periodic_ms = timer_interval(periodic);
    const int initial_ms = timer_interval(initial);
    // A difference means that timer_interval changed the value, for example 3000000000 to
    // 2147483647 or -1 to 0; the log then names the wanted and the used numbers.
    if (periodic_ms != periodic || initial_ms != initial)
        OMBI_LOG_WARNING("frontend",
                         "Auto update check intervals %lld and %lld milliseconds clamped to "
                         "%d and %d.\n",
                         static_cast<long long>(periodic), static_cast<long long>(initial),
                         periodic_ms, initial_ms);
    // Odd intervals are reported but still used: with 60000 recurring and 300000 initial, the
    // recurring check runs several times before the initial one. The configured values are
    // compared, not the clamped ones.
    if (periodic == initial)
        OMBI_LOG_WARNING("frontend",
                         "Initial and recurring auto update checks have the same interval of %d "
                         "milliseconds.\n",
                         periodic_ms);
    else if (periodic < initial)
        OMBI_LOG_WARNING("frontend",
                         "Initial auto update check (%d milliseconds) will occur after recurring "
                         "auto update check (%d milliseconds).\n",
                         initial_ms, periodic_ms);

    // A timer of no interval fires on every pass of the event loop: an interval that is not
    // above 0 (a configuration that could not be read leaves 0) schedules no check.
    if (periodic_ms <= 0) {
        OMBI_LOG_WARNING("frontend",
                         "Auto update check interval of %lld milliseconds; no recurring check "
                         "scheduled.\n",
                         static_cast<long long>(periodic));
    } else if (!m_periodic_timer.isActive()) {
        // Started only when idle: starting an active timer again would begin its wait anew, and
        // repeated calls of create_layout could put the check off.
        m_periodic_timer.start(periodic_ms, this);
        OMBI_LOG_INFO("frontend",
                      "Auto update check timer started. Update will be checked after %d "
                      "milliseconds.\n",
                      periodic_ms);
    } else {
        OMBI_LOG_INFO("frontend", "Auto update check already scheduled.\n");
    }
    // The existence of the object, not its activity, tells that the initial check was dealt with.
    // Once it has fired it stays as a stopped timer, so later calls do not run a second initial
    // check.
    if (m_initial_timer) {
        OMBI_LOG_INFO("frontend",
                      "Auto update initial check already created. Initial update status: %s\n",
                      m_initial_timer->isActive() ? "RUNNING" : "STOPPED");
    } else {
        // Made before the interval is tested, so an interval of 0 also counts as dealt with and
        // later calls only log "STOPPED".
        m_initial_timer = std::make_unique<QBasicTimer>();
        if (initial_ms <= 0) {
            OMBI_LOG_WARNING("frontend",
                             "Auto update initial check interval of %lld milliseconds; no "
                             "initial check scheduled.\n",
                             static_cast<long long>(initial));
            return;
        }
        m_initial_timer->start(initial_ms, this);
        OMBI_LOG_INFO("frontend",
                      "Auto update initial check timer started. Update will be checked after %d "
                      "milliseconds.\n",
                      initial_ms);
    }
}

void settings_widget::scheduled_check(bool initial) {
    // The setting is read when the timer fires, not when it is started: the timers run on while
    // automatic updates are off, and after switching them on the next recurring tick checks again.
    if (!get_auto_update_enabled()) {
        OMBI_LOG_INFO("frontend",
                      initial ? "Won't perform scheduled auto update initial check; auto check "
                                "for update is NOT enabled.\n"
                              : "Won't perform scheduled auto update check; auto check for "
                                "update is NOT enabled.\n");
    } else if (m_checking_for_update) {
        OMBI_LOG_INFO("frontend", initial ? "Won't perform scheduled auto update initial check; "
                                            "already checking for updates.\n"
                                          : "Won't perform scheduled auto update check; already "
                                            "checking for updates.\n");
    } else {
        OMBI_LOG_INFO("frontend", initial ? "Performing scheduled auto update initial check.\n"
                                          : "Performing scheduled auto update check.\n");
        // Text and spinner are not touched by a scheduled check; the page changes when the status
        // arrives, or when it is redrawn meanwhile.
        request_update_check();
    }
}

void settings_widget::timerEvent(QTimerEvent* event) {
    settings_guarded("timer", [&] {
        // Timers are told apart by id. A stopped QBasicTimer has the id 0, which no timer event
        // carries, so a timer that was not started cannot match.
        if (event->timerId() == m_periodic_timer.timerId()) {
            OMBI_LOG_INFO("frontend", "Scheduled auto update check timer elapsed.\n");
            scheduled_check(false);
        } else if (m_initial_timer && event->timerId() == m_initial_timer->timerId()) {
            // A QBasicTimer repeats until it is stopped; stopping it here makes the initial check
            // happen once. The recurring timer is left running.
            m_initial_timer->stop();
            OMBI_LOG_INFO("frontend", "Scheduled auto update initial check timer elapsed.\n");
            scheduled_check(true);
        }
    });
}

void settings_widget::cancel_automatic_checks_for_update() {
    // Called by the destructor. Both timers are stopped before the objects they belong to are
    // released, so no tick can reach a page that is being taken down.
    OMBI_LOG_INFO("frontend", "Stopping the auto update check timer.\n");
    m_periodic_timer.stop();
    if (m_initial_timer) {
        OMBI_LOG_INFO("frontend", "Stopping the auto update initial check timer.\n");
        m_initial_timer->stop();
    }
    m_update_status.reset();
    m_initial_timer.reset();
}

} // namespace ombi::frontend
