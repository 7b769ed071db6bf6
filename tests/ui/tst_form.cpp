/*
 * Checks the form that Ui_Form builds against fixed tables. A widget table gives each named
 * widget's class, parent page, size limits, font, spin range and size policy, and is matched
 * against the Ui_Form members and against every named widget found in the built form. describe()
 * prints each page's layout tree as one string, compared whole with the expected nesting and
 * order. A text table lists every assignment retranslateUi makes, in order, checked with no
 * translator, with a translator that marks and records each lookup, and against the English and
 * Chinese .qm files.
 */
#include <QAbstractButton>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTabBar>
#include <QTest>
#include <QTranslator>

#include <optional>
#include <vector>

#include "ui_ui_virtual_camera.h"

namespace {

// The maximum size a widget has when none is set, so kUnbounded below means no maximum at all.
constexpr int kBig = QWIDGETSIZE_MAX;

// A form built into a fresh top-level widget, as the main window builds it into itself.
struct BuiltForm {
    // Declared before ui so it exists when the constructor body builds into it; the widgets
    // setupUi creates are its children and go with it.
    QWidget form;
    Ui_Form ui;
    BuiltForm() { ui.setupUi(&form); }
};

// Installs a translator on the application for the lifetime of the guard.
class InstalledTranslator {
public:
    // The translator is not owned: it must outlive the guard, and is removed when the guard ends
    // so later tests run untranslated.
    explicit InstalledTranslator(QTranslator* translator) : translator_(translator) {
        QCoreApplication::installTranslator(translator_);
    }
    ~InstalledTranslator() { QCoreApplication::removeTranslator(translator_); }
    InstalledTranslator(const InstalledTranslator&) = delete;
    InstalledTranslator& operator=(const InstalledTranslator&) = delete;

private:
    QTranslator* translator_;
};

// Answers every lookup with a marked text and records the lookups of the form's context.
class MarkingTranslator : public QTranslator {
public:
    // Brackets make a translated text recognisable: "English" becomes "[English]".
    static QString mark(const QString& source) { return u'[' + source + u']'; }

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int /*n*/) const override {
        // Lookups of other contexts come from Qt's own widgets; an empty answer leaves their text
        // untranslated and keeps them out of the recorded list.
        if (qstrcmp(context, "Form") != 0) {
            return {};
        }
        lookups.append(QString::fromUtf8(source));
        // Any non-empty disambiguation is noted, so the test can require that the form passes
        // none.
        if (disambiguation != nullptr && *disambiguation != '\0') {
            disambiguated = true;
        }
        return mark(QString::fromUtf8(source));
    }
    // With no file loaded it would count as empty, yet it answers every lookup, so it reports
    // otherwise.
    bool isEmpty() const override { return false; }

    // Mutable because translate() is const.
    mutable QStringList lookups;
    mutable bool disambiguated = false;
};

// The form widget itself or one of the widgets built into it, by object name.
const QWidget* member_widget(const QWidget& form, const char* name) {
    // findChild() searches only descendants, so the form's own name is checked first; that is how
    // rows naming "Form" reach the form itself.
    return form.objectName() == QLatin1String(name) ? &form : form.findChild<QWidget*>(name);
}

// ---- The widgets ----------------------------------------------------------------------------

// Font sizes: 0 stands for the window's own font, which the widget keeps.
struct WidgetRow {
    const char* name;
    const char* class_name;
    const char* page;  // the widget's parent: "Form" or the tab page
    QSize minimum;
    QSize maximum;
    int font_point_size;
    // The spin box range; a spin box whose row has none fails the table.
    std::optional<std::pair<int, int>> range;
    // Checked only when given; rows without it leave the policy unchecked.
    std::optional<std::pair<QSizePolicy::Policy, QSizePolicy::Policy>> policy;
};

using P = QSizePolicy;
// The default minimum size, that is, none set.
const QSize kNone(0, 0);
const QSize kUnbounded(kBig, kBig);
// Spin box ranges as (minimum, maximum).
const std::pair kTimeRange{0, 999};
const std::pair kStrokeRange{0, 99};
const std::pair kExpandingFixed{P::Expanding, P::Fixed};
const std::pair kExpandingBoth{P::Expanding, P::Expanding};

// Every named widget of the form except the four tab pages, which the completeness test adds
// itself; built once and kept for the process.
const std::vector<WidgetRow>& widget_rows() {
    static const std::vector<WidgetRow> rows = {
        // frame
        {"label_title", "QLabel", "Form", kNone, kUnbounded, 16, {}, {}},
        {"comboBox_language", "QComboBox", "Form", kNone, kUnbounded, 0, {}, {}},
        {"tabWidget", "QTabWidget", "Form", kNone, kUnbounded, 11, {}, {}},
        {"textBrowser_status", "QTextBrowser", "Form", {0, 50}, {kBig, 60}, 0, {}, {}},
        // first page
        {"line_7", "QFrame", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"label", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, kExpandingFixed},
        {"graphicsView_1",
         "QGraphicsView",
         "tab_1",
         {380, 200},
         kUnbounded,
         11,
         {},
         kExpandingBoth},
        {"label_2", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, kExpandingFixed},
        {"graphicsView_2",
         "QGraphicsView",
         "tab_1",
         {380, 200},
         kUnbounded,
         11,
         {},
         kExpandingBoth},
        {"line_8", "QFrame", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"label_Countdown", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"spinBox_hour", "QSpinBox", "tab_1", {50, 0}, kUnbounded, 11, kTimeRange, {}},
        {"label_hour", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"spinBox_minute", "QSpinBox", "tab_1", {50, 0}, kUnbounded, 11, kTimeRange, {}},
        {"label_minute", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"spinBox_second", "QSpinBox", "tab_1", {50, 0}, kUnbounded, 11, kTimeRange, {}},
        {"label_second", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_time_text1", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"pushButton_time_text2", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"checkBox_auto", "QCheckBox", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"label_final_text", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"checkBox_show_time", "QCheckBox", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"checkBox_show_text", "QCheckBox", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"lineEdit_final_text", "QLineEdit", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"line_10", "QFrame", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"label_Countdown_title", "QLabel", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"lineEdit_Countdown_text", "QLineEdit", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_explanation_refresh", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"pushButton_explanation1", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"pushButton_explanation2", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"line_5", "QFrame", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"checkBox_merge", "QCheckBox", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_merge1", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"pushButton_merge2", "QPushButton", "tab_1", kNone, {46, kBig}, 11, {}, {}},
        {"line_11", "QFrame", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_path",
         "QPushButton",
         "tab_1",
         kNone,
         kUnbounded,
         11,
         {},
         std::pair{P::Minimum, P::Fixed}},
        {"pushButton_start", "QPushButton", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_stop", "QPushButton", "tab_1", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_close", "QPushButton", "tab_1", kNone, kUnbounded, 11, {}, {}},
        // second page
        {"line_9", "QFrame", "tab_2", kNone, kUnbounded, 11, {}, kExpandingFixed},
        {"pushButton_resolution", "QPushButton", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"comboBox_resolution", "QComboBox", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"line_2", "QFrame", "tab_2", kNone, kUnbounded, 11, {}, kExpandingFixed},
        {"checkBox_Stroke", "QCheckBox", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"spinBox_Stroke", "QSpinBox", "tab_2", {50, 0}, kUnbounded, 11, kStrokeRange, {}},
        {"label_3", "QLabel", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_Stroke", "QPushButton", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"line", "QFrame", "tab_2", kNone, kUnbounded, 11, {}, kExpandingFixed},
        {"pushButton_starting_color", "QPushButton", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"graphicsView_text_1", "QGraphicsView", "tab_2", {0, 100}, {kBig, 100}, 11, {}, {}},
        {"pushButton_end_color", "QPushButton", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"graphicsView_text_2", "QGraphicsView", "tab_2", {0, 100}, {kBig, 100}, 11, {}, {}},
        {"pushButton_font", "QPushButton", "tab_2", kNone, {100, kBig}, 11, {}, {}},
        {"listWidget_fonts", "QListWidget", "tab_2", kNone, kUnbounded, 11, {}, {}},
        {"line_3", "QFrame", "tab_2", kNone, kUnbounded, 11, {}, kExpandingFixed},
        // third page
        {"pushButton_get_dev_list", "QPushButton", "tab_3", kNone, kUnbounded, 11, {}, {}},
        {"comboBox_dev", "QComboBox", "tab_3", {150, 0}, kUnbounded, 11, {}, {}},
        {"label_dev_resolution", "QLabel", "tab_3", kNone, kUnbounded, 11, {}, {}},
        {"comboBox_dev_resolution", "QComboBox", "tab_3", {105, 0}, kUnbounded, 11, {}, {}},
        {"checkBox_remove_background", "QCheckBox", "tab_3", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_start_dev", "QPushButton", "tab_3", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_stop_dev", "QPushButton", "tab_3", kNone, kUnbounded, 11, {}, {}},
        {"graphicsView_dev", "QGraphicsView", "tab_3", {770, 360}, kUnbounded, 11, {}, {}},
        // fourth page
        {"pushButton_save_config", "QPushButton", "tab_4", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_load_config", "QPushButton", "tab_4", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_clear_config", "QPushButton", "tab_4", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_update", "QPushButton", "tab_4", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_vc_install", "QPushButton", "tab_4", kNone, kUnbounded, 11, {}, {}},
        {"pushButton_vc_uninstall", "QPushButton", "tab_4", kNone, kUnbounded, 11, {}, {}},
    };
    return rows;
}

// The members as the form object holds them, so that a member that is missing or points at
// another widget than its object name says fails the table.
QHash<QString, QWidget*> widget_members(const Ui_Form& f) {
    QHash<QString, QWidget*> m;
// The stringised member name is the key, so a member holding a widget with another object name
// shows as a mismatch between key and objectName().
#define LUMORA_MEMBER(name) m.insert(QStringLiteral(#name), f.name)
    LUMORA_MEMBER(label_title);
    LUMORA_MEMBER(comboBox_language);
    LUMORA_MEMBER(tabWidget);
    LUMORA_MEMBER(textBrowser_status);
    LUMORA_MEMBER(tab_1);
    LUMORA_MEMBER(line_7);
    LUMORA_MEMBER(label);
    LUMORA_MEMBER(graphicsView_1);
    LUMORA_MEMBER(label_2);
    LUMORA_MEMBER(graphicsView_2);
    LUMORA_MEMBER(line_8);
    LUMORA_MEMBER(label_Countdown);
    LUMORA_MEMBER(spinBox_hour);
    LUMORA_MEMBER(label_hour);
    LUMORA_MEMBER(spinBox_minute);
    LUMORA_MEMBER(label_minute);
    LUMORA_MEMBER(spinBox_second);
    LUMORA_MEMBER(label_second);
    LUMORA_MEMBER(pushButton_time_text1);
    LUMORA_MEMBER(pushButton_time_text2);
    LUMORA_MEMBER(checkBox_auto);
    LUMORA_MEMBER(label_final_text);
    LUMORA_MEMBER(checkBox_show_time);
    LUMORA_MEMBER(checkBox_show_text);
    LUMORA_MEMBER(lineEdit_final_text);
    LUMORA_MEMBER(line_10);
    LUMORA_MEMBER(label_Countdown_title);
    LUMORA_MEMBER(lineEdit_Countdown_text);
    LUMORA_MEMBER(pushButton_explanation_refresh);
    LUMORA_MEMBER(pushButton_explanation1);
    LUMORA_MEMBER(pushButton_explanation2);
    LUMORA_MEMBER(line_5);
    LUMORA_MEMBER(checkBox_merge);
    LUMORA_MEMBER(pushButton_merge1);
    LUMORA_MEMBER(pushButton_merge2);
    LUMORA_MEMBER(line_11);
    LUMORA_MEMBER(pushButton_path);
    LUMORA_MEMBER(pushButton_start);
    LUMORA_MEMBER(pushButton_stop);
    LUMORA_MEMBER(pushButton_close);
    LUMORA_MEMBER(tab_2);
    LUMORA_MEMBER(line_9);
    LUMORA_MEMBER(pushButton_resolution);
    LUMORA_MEMBER(comboBox_resolution);
    LUMORA_MEMBER(line_2);
    LUMORA_MEMBER(checkBox_Stroke);
    LUMORA_MEMBER(spinBox_Stroke);
    LUMORA_MEMBER(label_3);
    LUMORA_MEMBER(pushButton_Stroke);
    LUMORA_MEMBER(line);
    LUMORA_MEMBER(pushButton_starting_color);
    LUMORA_MEMBER(graphicsView_text_1);
    LUMORA_MEMBER(pushButton_end_color);
    LUMORA_MEMBER(graphicsView_text_2);
    LUMORA_MEMBER(pushButton_font);
    LUMORA_MEMBER(listWidget_fonts);
    LUMORA_MEMBER(line_3);
    LUMORA_MEMBER(tab_3);
    LUMORA_MEMBER(pushButton_get_dev_list);
    LUMORA_MEMBER(comboBox_dev);
    LUMORA_MEMBER(label_dev_resolution);
    LUMORA_MEMBER(comboBox_dev_resolution);
    LUMORA_MEMBER(checkBox_remove_background);
    LUMORA_MEMBER(pushButton_start_dev);
    LUMORA_MEMBER(pushButton_stop_dev);
    LUMORA_MEMBER(graphicsView_dev);
    LUMORA_MEMBER(tab_4);
    LUMORA_MEMBER(pushButton_save_config);
    LUMORA_MEMBER(pushButton_load_config);
    LUMORA_MEMBER(pushButton_clear_config);
    LUMORA_MEMBER(pushButton_update);
    LUMORA_MEMBER(pushButton_vc_install);
    LUMORA_MEMBER(pushButton_vc_uninstall);
#undef LUMORA_MEMBER
    return m;
}

// Keyed the other way round, by pointer, because describe() meets spacers as layout items and
// spacers carry no object name; a spacer not listed prints as "unnamed".
QHash<const QSpacerItem*, QString> spacer_members(const Ui_Form& f) {
    QHash<const QSpacerItem*, QString> m;
#define LUMORA_SPACER(name) m.insert(f.name, QStringLiteral(#name))
    LUMORA_SPACER(horizontalSpacer_6);
    LUMORA_SPACER(horizontalSpacer_7);
    LUMORA_SPACER(horizontalSpacer_4);
    LUMORA_SPACER(horizontalSpacer_2);
    LUMORA_SPACER(horizontalSpacer);
    LUMORA_SPACER(horizontalSpacer_18);
    LUMORA_SPACER(horizontalSpacer_3);
    LUMORA_SPACER(horizontalSpacer_16);
    LUMORA_SPACER(verticalSpacer_2);
    LUMORA_SPACER(horizontalSpacer_19);
    LUMORA_SPACER(horizontalSpacer_5);
    LUMORA_SPACER(verticalSpacer_3);
#undef LUMORA_SPACER
    return m;
}

// ---- The layout tree ------------------------------------------------------------------------

QString policy_name(QSizePolicy::Policy p) {
    // Only Minimum and Expanding occur in the expected strings; any other policy prints as its
    // number and so cannot match them.
    switch (p) {
        case P::Minimum:
            return QStringLiteral("Min");
        case P::Expanding:
            return QStringLiteral("Exp");
        default:
            return QString::number(int(p));
    }
}

// Writes a layout as name:H(...) or name:V(...) with its items in order; a spacer as its member
// name with size hint and (horizontal, vertical) policies. A stretch factor or an alignment
// given to an item shows as "!", so that the comparison fails.
QString describe(const QLayout* layout, const QHash<const QSpacerItem*, QString>& spacers) {
    // A layout that is neither a horizontal nor a vertical box, such as a grid, prints as "?" and
    // matches no expected string.
    const char* kind = qobject_cast<const QHBoxLayout*>(layout)   ? "H"
                       : qobject_cast<const QVBoxLayout*>(layout) ? "V"
                                                                  : "?";
    QStringList parts;
    // Null for layouts that are not boxes; their stretch factors then go unchecked.
    const auto* box = qobject_cast<const QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        QString part;
        // An item that is none of widget, layout or spacer leaves an empty part, which also breaks
        // the comparison.
        if (QWidget* w = item->widget()) {
            part = w->objectName();
        } else if (QLayout* sub = item->layout()) {
            part = describe(sub, spacers);
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            // The hint is the size the spacer was made with: horizontalSpacer_6 prints as
            // horizontalSpacer_6[330x20 Exp,Min].
            const QSize hint = spacer->sizeHint();
            part = QStringLiteral("%1[%2x%3 %4,%5]")
                       .arg(spacers.value(spacer, QStringLiteral("unnamed")))
                       .arg(hint.width())
                       .arg(hint.height())
                       .arg(policy_name(spacer->sizePolicy().horizontalPolicy()),
                            policy_name(spacer->sizePolicy().verticalPolicy()));
        }
        if (item->alignment() != Qt::Alignment() || (box && box->stretch(i) != 0)) {
            part += u'!';
        }
        parts << part;
    }
    // For example "horizontalLayout_15:H(pushButton_vc_install pushButton_vc_uninstall)"; a nested
    // layout prints its own name and brackets in its place.
    return layout->objectName() + u':' + QLatin1String(kind) + u'(' + parts.join(u' ') + u')';
}

// ---- The texts ------------------------------------------------------------------------------

enum class Kind { WindowTitle, Text, ToolTip, Item, TabTitle };

// One row per assignment of the translation step, in the order in which it makes them.
// A null source marks a tool tip that is set empty without a lookup.
struct TextRow {
    const char* widget;
    // Which property of the widget the row sets, read back by shown_text().
    Kind kind;
    int index;  // item index, or -1
    const char* source;
};

// Order matters: the lookup test compares it entry by entry with the order of the translator's
// calls. Of the 68 rows the two null ones make no lookup, leaving 66.
const std::vector<TextRow>& text_rows() {
    using enum Kind;
    static const std::vector<TextRow> rows = {
        {"Form", WindowTitle, -1, "Lumora (OBS driver included)"},
        {"label_title", Text, -1, "虚拟摄像头"},
        {"comboBox_language", Item, 0, "Chinese(中文简体)"},
        {"comboBox_language", Item, 1, "English"},
        {"label", Text, -1, "预览"},
        {"label_2", Text, -1, "输出"},
        {"label_Countdown", Text, -1, "倒计时："},
        {"label_hour", Text, -1, "小时"},
        {"label_minute", Text, -1, "分"},
        {"label_second", Text, -1, "秒"},
        {"pushButton_time_text1", Text, -1, "放大"},
        {"pushButton_time_text2", Text, -1, "缩小"},
        {"checkBox_auto", ToolTip, -1, "自动缩放倒计时和提醒文字"},
        {"checkBox_auto", Text, -1, "自动缩放"},
        {"label_final_text", Text, -1, "计时结束显示："},
        {"checkBox_show_time", ToolTip, -1, nullptr},
        {"checkBox_show_time", Text, -1, "时钟"},
        {"checkBox_show_text", ToolTip, -1, nullptr},
        {"checkBox_show_text", Text, -1, "文本   --->"},
        {"lineEdit_final_text", Text, -1, "时间到"},
        {"label_Countdown_title", ToolTip, -1,
         "根据流程图将重点环节用文字投到计时器上，提醒演讲者把控流程"},
        {"label_Countdown_title", Text, -1, "提醒文字："},
        {"pushButton_explanation_refresh", ToolTip, -1, "立刻在虚拟摄像头中显示文字"},
        {"pushButton_explanation_refresh", Text, -1, "刷新"},
        {"pushButton_explanation1", Text, -1, "放大"},
        {"pushButton_explanation2", Text, -1, "缩小"},
        {"checkBox_merge", Text, -1, "将视频采集整合到虚拟摄像头"},
        {"pushButton_merge1", Text, -1, "放大"},
        {"pushButton_merge2", Text, -1, "缩小"},
        {"pushButton_path", Text, -1, "选择图片"},
        {"pushButton_start", ToolTip, -1, "重新开始计时"},
        {"pushButton_start", Text, -1, "开始计时"},
        {"pushButton_stop", Text, -1, "停止计时"},
        {"pushButton_close", Text, -1, "关闭虚拟摄像头"},
        {"tab_1", TabTitle, -1, "基础"},
        {"pushButton_resolution", Text, -1, "修改分辨率"},
        {"comboBox_resolution", Item, 0, "960x540"},
        {"comboBox_resolution", Item, 1, "1280x720"},
        {"comboBox_resolution", Item, 2, "1920x1080"},
        {"comboBox_resolution", Item, 3, "2560x1440"},
        {"comboBox_resolution", Item, 4, "540x960"},
        {"comboBox_resolution", Item, 5, "720x1280"},
        {"comboBox_resolution", Item, 6, "1080x1920"},
        {"comboBox_resolution", Item, 7, "1440x2560"},
        {"checkBox_Stroke", Text, -1, "文字描边"},
        {"label_3", Text, -1, "边宽"},
        {"pushButton_Stroke", Text, -1, "颜色"},
        {"pushButton_starting_color", Text, -1, "选择起始色"},
        {"pushButton_end_color", Text, -1, "选择终止色"},
        {"pushButton_font", Text, -1, "选择字体"},
        {"tab_2", TabTitle, -1, "高级"},
        {"pushButton_get_dev_list", Text, -1, "扫描设备"},
        {"label_dev_resolution", Text, -1, "分辨率"},
        {"comboBox_dev_resolution", Item, 0, "960x540"},
        {"comboBox_dev_resolution", Item, 1, "1280x720"},
        {"comboBox_dev_resolution", Item, 2, "1920x1080"},
        {"comboBox_dev_resolution", Item, 3, "2560x1440"},
        {"checkBox_remove_background", Text, -1, "去背景"},
        {"pushButton_start_dev", Text, -1, "启动"},
        {"pushButton_stop_dev", Text, -1, "停止"},
        {"tab_3", TabTitle, -1, "视频采集"},
        {"pushButton_save_config", Text, -1, "保存配置"},
        {"pushButton_load_config", Text, -1, "载入配置"},
        {"pushButton_clear_config", Text, -1, "清除配置"},
        {"pushButton_update", Text, -1, "检查升级"},
        {"pushButton_vc_install", Text, -1, "安装OBS虚拟摄像头驱动"},
        {"pushButton_vc_uninstall", Text, -1, "卸载OBS虚拟摄像头驱动"},
        {"tab_4", TabTitle, -1, "其他"},
    };
    return rows;
}

QString source_of(const TextRow& row) {
    // A null source gives a null string, which compares equal to the empty tool tip the form sets.
    return row.source ? QString::fromUtf8(row.source) : QString();
}

// Reads back what the row's assignment set. Item rows assume the widget is a combo box; a tab
// title is found through the page's current index, so a page moved to another tab reports that
// tab's title.
QString shown_text(const BuiltForm& built, const TextRow& row) {
    const QWidget* w = member_widget(built.form, row.widget);
    switch (row.kind) {
        case Kind::WindowTitle:
            return w->windowTitle();
        case Kind::Text:
            // Through the text property, so labels, buttons, check boxes and line edits are read
            // alike.
            return w->property("text").toString();
        case Kind::ToolTip:
            return w->toolTip();
        case Kind::Item:
            return qobject_cast<const QComboBox*>(w)->itemText(row.index);
        case Kind::TabTitle:
            return built.ui.tabWidget->tabText(built.ui.tabWidget->indexOf(w));
    }
    return {};
}

bool is_combo_item(const QString& source) {
    // Frame sizes such as "1920x1080", which, like the two language names, read the same in every
    // language.
    static const QRegularExpression frame_size(QStringLiteral("^\\d+x\\d+$"));
    return source == QStringLiteral("Chinese(中文简体)") || source == QStringLiteral("English") ||
           frame_size.match(source).hasMatch();
}

// Whether any character lies in U+3000 to U+9FFF (CJK punctuation, kana and ideographs) or in the
// fullwidth forms U+FF00 to U+FFEF, such as the colon ending "倒计时：".
bool has_cjk(const QString& text) {
    for (const QChar c : text) {
        if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) ||
            (c.unicode() >= 0xff00 && c.unicode() <= 0xffef)) {
            return true;
        }
    }
    return false;
}

// The compiled translations sit in the language folder below LUMORA_PROGRAM_DIR, a string literal
// fixed when the test is built.
QString qm_path(const char* name) {
    return QStringLiteral(LUMORA_PROGRAM_DIR "/language/") + QLatin1String(name);
}

}  // namespace

class TestForm : public QObject {
    Q_OBJECT

private slots:
    // Each row is checked against the member of the same name: class, parent, size limits, font
    // and, where given, range and policy; every widget must also start enabled.
    void the_widget_table_holds_for_every_member() {
        BuiltForm built;
        const auto members = widget_members(built.ui);
        const QFont window_font = built.form.font();
        for (const WidgetRow& row : widget_rows()) {
            const QString name = QString::fromLatin1(row.name);
            QWidget* w = members.value(name);
            QVERIFY2(w != nullptr, row.name);
            QCOMPARE(w->objectName(), name);
            QCOMPARE(w->metaObject()->className(), row.class_name);
            // The parent must be the page itself, so a widget moved into an extra container widget
            // fails here even if its layout prints the same.
            QVERIFY2(w->parentWidget() == member_widget(built.form, row.page), row.name);
            QCOMPARE(w->minimumSize(), row.minimum);
            QCOMPARE(w->maximumSize(), row.maximum);
            // 0 means the window's own font unchanged; any other size must be set, and bold is
            // expected for the 16-point title alone.
            if (row.font_point_size == 0) {
                QVERIFY2(w->font() == window_font, row.name);
            } else {
                QVERIFY2(w->font().pointSize() == row.font_point_size, row.name);
                QCOMPARE(w->font().bold(), row.font_point_size == 16);
            }
            // Spin boxes must start at 0 and show no arrow buttons.
            if (auto* spin = qobject_cast<QSpinBox*>(w)) {
                QVERIFY2(row.range.has_value(), row.name);
                QCOMPARE(spin->minimum(), row.range->first);
                QCOMPARE(spin->maximum(), row.range->second);
                QCOMPARE(spin->value(), 0);
                QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
            }
            if (row.policy) {
                QCOMPARE(w->sizePolicy().horizontalPolicy(), row.policy->first);
                QCOMPARE(w->sizePolicy().verticalPolicy(), row.policy->second);
            }
            // Frames whose name starts with "line" must be sunken horizontal rules.
            if (auto* frame = qobject_cast<QFrame*>(w); frame && name.startsWith(u"line")) {
                QCOMPARE(frame->frameShape(), QFrame::HLine);
                QCOMPARE(frame->frameShadow(), QFrame::Sunken);
            }
            QVERIFY2(w->isEnabled(), row.name);
        }
    }

    // The table plus the four pages must be exactly the form's named widgets, so a widget added to
    // the form without a row fails here.
    void the_form_holds_no_widget_outside_the_table() {
        BuiltForm built;
        QStringList expected{QStringLiteral("tab_1"), QStringLiteral("tab_2"),
                             QStringLiteral("tab_3"), QStringLiteral("tab_4")};
        for (const WidgetRow& row : widget_rows()) {
            expected << QString::fromLatin1(row.name);
        }
        QStringList found;
        // findChildren() is recursive, so widgets inside pages and Qt's internal children are all
        // visited.
        for (const QWidget* w : built.form.findChildren<QWidget*>()) {
            // Qt names some parts of its own widgets (qt_*, the tab bar's scroll buttons).
            const bool qt_part = w->objectName().startsWith(u"qt_") ||
                                 qobject_cast<const QTabBar*>(w->parentWidget()) != nullptr;
            // Unnamed widgets, such as internal parts Qt leaves nameless, are skipped.
            if (!w->objectName().isEmpty() && !qt_part) {
                found << w->objectName();
            }
        }
        // Sorted so creation order does not matter; a name occurring twice still counts twice.
        expected.sort();
        found.sort();
        QCOMPARE(found, expected);
        // The members hash has one key per distinct name, so this catches a widget the hash does
        // not list.
        QCOMPARE(widget_members(built.ui).size(), expected.size());
    }

    // Each page's layout must be the named member and print exactly as expected, which fixes
    // nesting, item order, spacer sizes and policies, and the absence of stretch and alignment.
    void the_layouts_nest_and_order_their_items() {
        BuiltForm built;
        const Ui_Form& f = built.ui;
        const auto spacers = spacer_members(f);
        QCOMPARE(built.form.layout(), f.verticalLayout_9);
        QCOMPARE(describe(f.verticalLayout_9, spacers),
                 QStringLiteral("verticalLayout_9:V(horizontalLayout:H(horizontalSpacer_6[330x20 "
                                "Exp,Min] label_title horizontalSpacer_7[40x20 Exp,Min] "
                                "comboBox_language) tabWidget textBrowser_status)"));
        QCOMPARE(f.tab_1->layout(), f.verticalLayout_8);
        QCOMPARE(describe(f.verticalLayout_8, spacers),
                 QStringLiteral(
                     "verticalLayout_8:V(line_7 horizontalLayout_14:H(verticalLayout_4:V(label "
                     "graphicsView_1) verticalLayout_5:V(label_2 graphicsView_2)) line_8 "
                     "horizontalLayout_2:H(label_Countdown spinBox_hour label_hour spinBox_minute "
                     "label_minute spinBox_second label_second pushButton_time_text1 "
                     "pushButton_time_text2 checkBox_auto horizontalSpacer_4[40x20 Exp,Min]) "
                     "horizontalLayout_11:H(label_final_text checkBox_show_time "
                     "checkBox_show_text lineEdit_final_text) line_10 "
                     "horizontalLayout_9:H(label_Countdown_title lineEdit_Countdown_text "
                     "pushButton_explanation_refresh pushButton_explanation1 "
                     "pushButton_explanation2) line_5 horizontalLayout_12:H(checkBox_merge "
                     "pushButton_merge1 pushButton_merge2 horizontalSpacer_2[40x20 Exp,Min]) "
                     "line_11 horizontalLayout_3:H(pushButton_path pushButton_start "
                     "pushButton_stop pushButton_close horizontalSpacer[40x20 Exp,Min]))"));
        QCOMPARE(f.tab_2->layout(), f.verticalLayout);
        QCOMPARE(
            describe(f.verticalLayout, spacers),
            QStringLiteral("verticalLayout:V(line_9 horizontalLayout_4:H(pushButton_resolution "
                           "comboBox_resolution horizontalSpacer_18[40x20 Exp,Min]) line_2 "
                           "horizontalLayout_5:H(checkBox_Stroke spinBox_Stroke label_3 "
                           "pushButton_Stroke horizontalSpacer_3[40x20 Exp,Min]) line "
                           "horizontalLayout_6:H(verticalLayout_2:V(pushButton_starting_color "
                           "graphicsView_text_1) verticalLayout_3:V(pushButton_end_color "
                           "graphicsView_text_2)) horizontalLayout_8:H(pushButton_font "
                           "horizontalSpacer_16[40x20 Exp,Min]) listWidget_fonts line_3 "
                           "verticalSpacer_2[20x15 Min,Exp])"));
        // A size constraint does not show in describe(), so it is checked on its own.
        QCOMPARE(f.horizontalLayout_6->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(f.tab_3->layout(), f.verticalLayout_7);
        QCOMPARE(describe(f.verticalLayout_7, spacers),
                 QStringLiteral("verticalLayout_7:V(horizontalLayout_13:H(pushButton_get_dev_list "
                                "comboBox_dev label_dev_resolution comboBox_dev_resolution "
                                "checkBox_remove_background horizontalSpacer_19[13x22 Exp,Min]) "
                                "horizontalLayout_10:H(pushButton_start_dev pushButton_stop_dev "
                                "horizontalSpacer_5[40x20 Exp,Min]) graphicsView_dev)"));
        QCOMPARE(f.tab_4->layout(), f.verticalLayout_6);
        QCOMPARE(describe(f.verticalLayout_6, spacers),
                 QStringLiteral("verticalLayout_6:V(horizontalLayout_7:H(pushButton_save_config "
                                "pushButton_load_config pushButton_clear_config "
                                "pushButton_update) horizontalLayout_15:H(pushButton_vc_install "
                                "pushButton_vc_uninstall) verticalSpacer_3[20x353 Min,Exp])"));
    }

    // Form-wide properties, then the settings that only single widgets carry.
    void the_form_widget_and_the_single_settings() {
        BuiltForm built;
        const Ui_Form& f = built.ui;
        QCOMPARE(built.form.objectName(), QStringLiteral("Form"));
        QCOMPARE(built.form.size(), QSize(810, 610));
        QCOMPARE(built.form.minimumSize(), QSize(810, 610));
        QCOMPARE(built.form.sizePolicy().horizontalPolicy(), P::Expanding);
        QCOMPARE(built.form.sizePolicy().verticalPolicy(), P::Expanding);
        QCOMPARE(built.form.layoutDirection(), Qt::LeftToRight);

        QCOMPARE(f.label_title->alignment(), Qt::AlignCenter);
        // Alignments are compared as whole flag sets, so one extra or missing flag fails.
        const Qt::Alignment leading = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;
        QCOMPARE(f.label_hour->alignment(), leading);
        QCOMPARE(f.label_minute->alignment(), leading);
        QCOMPARE(f.label_second->alignment(), leading);
        QCOMPARE(f.label_dev_resolution->alignment(),
                 Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

        QCOMPARE(f.graphicsView_1->alignment(), Qt::AlignCenter);
        // The view's brush has no style, so its black colour is never painted; both are fixed all
        // the same.
        QCOMPARE(f.graphicsView_1->backgroundBrush().style(), Qt::NoBrush);
        QCOMPARE(f.graphicsView_1->backgroundBrush().color(), QColor(0, 0, 0, 255));
        QCOMPARE(f.graphicsView_2->backgroundBrush().style(), Qt::NoBrush);
        QVERIFY(f.graphicsView_1->scene() == nullptr);

        // The start button keeps plain push-button behaviour: not checkable, no auto-repeat, and
        // Qt's default repeat delay and interval.
        QVERIFY(!f.pushButton_start->isCheckable());
        QVERIFY(!f.pushButton_start->autoRepeat());
        QCOMPARE(f.pushButton_start->autoRepeatDelay(), 300);
        QCOMPARE(f.pushButton_start->autoRepeatInterval(), 100);

        // Every button, check boxes included, starts unchecked and without a style sheet.
        for (const QAbstractButton* button : built.form.findChildren<QAbstractButton*>()) {
            QVERIFY2(!button->isChecked(), qPrintable(button->objectName()));
            QVERIFY2(button->styleSheet().isEmpty(), qPrintable(button->objectName()));
        }
        QVERIFY(f.lineEdit_Countdown_text->text().isEmpty());
        QCOMPARE(f.listWidget_fonts->count(), 0);
    }

    // setupUi names the form "Form" only when it has no name yet; a caller's name stays.
    void a_named_form_widget_keeps_its_name() {
        QWidget form;
        form.setObjectName(QStringLiteral("MyWidget"));
        Ui_Form ui;
        ui.setupUi(&form);
        QCOMPARE(form.objectName(), QStringLiteral("MyWidget"));
    }

    void the_combo_boxes_and_tabs_after_setup() {
        BuiltForm built;
        const Ui_Form& f = built.ui;
        QCOMPARE(f.comboBox_language->count(), 2);
        QCOMPARE(f.comboBox_resolution->count(), 8);
        QCOMPARE(f.comboBox_dev_resolution->count(), 4);
        QCOMPARE(f.comboBox_dev->count(), 0);
        // No item carries data, and each of these lists starts at its first item.
        for (const QComboBox* combo :
             {f.comboBox_language, f.comboBox_resolution, f.comboBox_dev_resolution}) {
            QCOMPARE(combo->currentIndex(), 0);
            for (int i = 0; i < combo->count(); ++i) {
                QVERIFY2(!combo->itemData(i).isValid(), qPrintable(combo->objectName()));
            }
        }
        // The four pages must sit in the tab widget in order, tab_1 to tab_4, with the first one
        // shown.
        QCOMPARE(f.tabWidget->count(), 4);
        QCOMPARE(f.tabWidget->currentIndex(), 0);
        const QList<QWidget*> pages{f.tab_1, f.tab_2, f.tab_3, f.tab_4};
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(f.tabWidget->widget(i), pages[i]);
        }
        // The current text comes from item 0, matching the text table's first resolution row.
        QCOMPARE(f.comboBox_resolution->currentText(), QStringLiteral("960x540"));
    }

    // Without a translator every lookup returns its source, so each row shows its own source and
    // the two null rows leave their tool tips empty.
    void without_a_translator_the_form_shows_its_source_texts() {
        BuiltForm built;
        for (const TextRow& row : text_rows()) {
            QVERIFY2(shown_text(built, row) == source_of(row), row.widget);
        }
        // The spaces and the arrow belong to the source text and must survive as written.
        QCOMPARE(built.ui.checkBox_show_text->text(), QStringLiteral("文本   --->"));
    }

    // The state set first must survive retranslateUi: it may set texts, but not rebuild the combo
    // items, change the current tab or index, or touch checks and typed text.
    void every_text_goes_through_the_lookup_in_order() {
        BuiltForm built;
        const Ui_Form& f = built.ui;
        // State that a re-translation must leave alone.
        f.comboBox_resolution->setCurrentIndex(3);
        f.comboBox_language->setItemData(1, QStringLiteral("data"));
        f.tabWidget->setCurrentIndex(2);
        f.checkBox_merge->setChecked(true);
        f.lineEdit_Countdown_text->setText(QStringLiteral("typed"));

        MarkingTranslator translator;
        InstalledTranslator installed(&translator);
        // Drops lookups made before the explicit rerun, so the list holds only that run's.
        translator.lookups.clear();
        // The final text changes once, from its source to the marked text; the resolution combo's
        // current index must not change at all.
        QSignalSpy final_text_changed(f.lineEdit_final_text, &QLineEdit::textChanged);
        QSignalSpy resolution_changed(f.comboBox_resolution, &QComboBox::currentIndexChanged);
        built.ui.retranslateUi(&built.form);

        QStringList expected_lookups;
        for (const TextRow& row : text_rows()) {
            if (row.source) {
                expected_lookups << source_of(row);
            }
        }
        // The table's 68 rows less the two null ones.
        QCOMPARE(expected_lookups.size(), 66);
        QCOMPARE(translator.lookups, expected_lookups);
        QVERIFY(!translator.disambiguated);
        for (const TextRow& row : text_rows()) {
            const QString expected =
                row.source ? MarkingTranslator::mark(source_of(row)) : QString();
            // Under the translator each row shows its marked source; null rows still show an empty
            // tool tip, since they are set without a lookup.
            QVERIFY2(shown_text(built, row) == expected, row.widget);
        }
        QCOMPARE(final_text_changed.count(), 1);
        QCOMPARE(resolution_changed.count(), 0);
        QCOMPARE(f.comboBox_resolution->currentIndex(), 3);
        QCOMPARE(f.comboBox_resolution->count(), 8);
        QCOMPARE(f.comboBox_language->itemData(1).toString(), QStringLiteral("data"));
        QCOMPARE(f.tabWidget->currentIndex(), 2);
        QVERIFY(f.checkBox_merge->isChecked());
        QCOMPARE(f.lineEdit_Countdown_text->text(), QStringLiteral("typed"));

        // A second run with the same translator changes no text, so the line edit stays quiet.
        built.ui.retranslateUi(&built.form);
        QCOMPARE(final_text_changed.count(), 1);
    }

    // retranslateUi relabels the items present; after the list is cleared it adds none back, so a
    // list replaced at run time survives a rerun.
    void a_replaced_capture_size_list_survives_a_rerun() {
        BuiltForm built;
        built.ui.comboBox_dev_resolution->clear();
        built.ui.retranslateUi(&built.form);
        QCOMPARE(built.ui.comboBox_dev_resolution->count(), 0);
    }

    // Each source needs a non-empty English text, since QTranslator answers empty where it has no
    // finished translation. Language names and frame sizes must stay as they are; every other text
    // must hold no CJK character.
    void the_english_translation_covers_every_text() {
        QTranslator english;
        QVERIFY(english.load(qm_path("english.qm")));
        for (const TextRow& row : text_rows()) {
            if (!row.source) {
                continue;
            }
            const QString translated = english.translate("Form", row.source);
            QVERIFY2(!translated.isEmpty(),
                     qPrintable(QStringLiteral("no finished English for ") + source_of(row)));
            if (is_combo_item(source_of(row))) {
                QCOMPARE(translated, source_of(row));
            } else {
                QVERIFY2(!has_cjk(translated), qPrintable(translated));
            }
        }
    }

    // The Chinese file must give back each source unchanged, so switching to it shows the same
    // texts the form is built with.
    void the_chinese_translation_maps_every_text_to_itself() {
        QTranslator chinese;
        QVERIFY(chinese.load(qm_path("chinese.qm")));
        for (const TextRow& row : text_rows()) {
            if (row.source) {
                QCOMPARE(chinese.translate("Form", row.source), source_of(row));
            }
        }
    }

    // The window title is English already and must stay so; tab titles and combo items are checked
    // after a real rerun with the English file.
    void the_english_file_retitles_the_window_and_keeps_the_combo_texts() {
        BuiltForm built;
        const Ui_Form& f = built.ui;
        QTranslator english;
        QVERIFY(english.load(qm_path("english.qm")));
        InstalledTranslator installed(&english);
        built.ui.retranslateUi(&built.form);

        QCOMPARE(built.form.windowTitle(), QStringLiteral("Lumora (OBS driver included)"));
        QCOMPARE(f.label_title->text(), QStringLiteral("Virtual Camera"));
        QCOMPARE(f.tabWidget->tabText(0), QStringLiteral("Basic"));
        QCOMPARE(f.tabWidget->tabText(1), QStringLiteral("Advanced"));
        QCOMPARE(f.tabWidget->tabText(2), QStringLiteral("Video Capture"));
        QCOMPARE(f.tabWidget->tabText(3), QStringLiteral("Other"));
        for (const TextRow& row : text_rows()) {
            if (row.kind == Kind::Item) {
                QCOMPARE(shown_text(built, row), source_of(row));
            }
        }
        // This tool tip is set empty without a lookup, so no translation file can fill it.
        QCOMPARE(f.checkBox_show_time->toolTip(), QString());
    }
};

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
