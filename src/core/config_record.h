#pragma once

#include <QByteArray>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <variant>

#include "core/color.h"

namespace lumora {

// The 29 settings that the configuration file keeps, under the window's field names. A
// default-constructed record holds the values that a load assigns to absent members: the
// window's launch values, except explanation_item_pos (60, 200) and selected_font ["Arial"],
// and font_file, which the caller sets to the program's default font (config_fallbacks).
struct ConfigRecord {
    std::optional<QString> image_path;
    Rgb start_color_array{0, 0, 255};
    Rgb end_color_array{255, 0, 0};
    int num_colors = 100;
    Rgb stroke_fill_color{0, 0, 0};
    QString open_stroke = QStringLiteral("off");
    int stroke_width = 0;
    qint64 time1 = 0;  // seconds
    QString time_text = QStringLiteral("00:00:00");
    int time_text_font_size = 80;  // output pixels
    QPointF time_text_item_pos{30.0, 120.0};
    QPointF time_text_pos_percentage{0.0, 0.0};
    QString open_auto_scaling = QStringLiteral("off");
    QString checkbox_show_time_status = QStringLiteral("off");
    QString checkbox_show_text_status = QStringLiteral("on");
    QString final_text = QStringLiteral("时间到");
    std::optional<QString> explanation;
    int explanation_font_size = 50;  // output pixels
    QPointF explanation_item_pos{60.0, 200.0};
    QPointF explanation_pos_percentage{0.0, 0.0};
    QString open_merge = QStringLiteral("off");
    double video_device_image_size = 0.3;
    QSize resolution{1280, 720};
    QString font_file;
    QStringList selected_font{QStringLiteral("Arial")};
    QSize resolution_dev{1280, 720};
    QPointF video_device_item_pos{0.0, 0.0};
    QPointF video_device_pos_percentage{0.0, 0.0};
    QString open_pphumanseg = QStringLiteral("off");
};

// The values a load gives to absent members, font_file being the program's default font file.
ConfigRecord config_fallbacks(const QString& default_font_file);

// True when every member holds the same value, reals compared exactly (QPointF's own comparison
// is fuzzy). Negative zero equals zero: the reader takes -0.0 as 0.0, the same number.
bool same_config(const ConfigRecord& a, const ConfigRecord& b);

// The configuration file's bytes: one object with the 29 members in their fixed order, written
// by write_json_object, each member from its field unchanged; no value is null. Throws
// std::invalid_argument naming the member when a real number is not finite.
QByteArray config_file_bytes(const ConfigRecord& record);

// Why a file was refused. `member` names the first member at fault in the file's order, or is
// empty when the file as a whole is at fault (not JSON, not an object).
struct ConfigFault {
    enum class Kind { NotJson, NotObject, WrongType, OutOfRange };
    Kind kind;
    QString member;
};

// Reads a configuration file's text all or nothing. Every member is checked before anything is
// taken; absent members take their value from `fallbacks`, members the record does not know are
// ignored. The checks, in the members' order:
// - colours: three whole numbers 0 to 255;
// - num_colors a whole number from 2 to 1000000 (far beyond the 766 colours a linear gradient
//   can tell apart, low enough to keep the gradient table small); the font sizes whole numbers
//   from 1 to kMaxFontSize; stroke_width a whole number from 0 to 99 (its box's range);
// - time1 a whole number of seconds from 0 to the 3657339 the three time boxes can hold;
// - positions: two finite numbers; video_device_image_size a number above 0 and at most
//   kMaxCaptureFactor (core/setting_bounds.h gives both bounds);
// - switches: "on" or "off";
// - resolution one of the eight output sizes; resolution_dev two whole numbers from 1 on;
// - image_path and explanation a string or null; the other texts strings; selected_font an
//   array of strings.
// A whole number may be written as a real with no fraction (30.0).
std::variant<ConfigRecord, ConfigFault> read_config_record(const QByteArray& text,
                                                           const ConfigRecord& fallbacks);

// The members' keys in the file's order.
const QStringList& config_member_keys();

}  // namespace lumora
