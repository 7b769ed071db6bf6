/*
 * Converts between a ConfigRecord and its JSON file through one table of 29 members, each pairing
 * a file key with a writer and a checking reader. config_file_bytes walks the table in order and
 * hands the written values to write_json_object, so the file's member order is the table's order.
 * read_config_record parses the bytes and starts from the caller's fallbacks. Each key present in
 * the file then has its reader overwrite one field, and the first value that fails ends the read
 * with a fault naming that key. Absent keys keep their fallback. same_config compares two records
 * exactly, field by field, and config_member_keys lists the keys in table order.
 */
#include "core/config_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "core/json_writer.h"
#include "core/output_resolutions.h"
#include "core/setting_bounds.h"

namespace lumora {

namespace {

using Kind = ConfigFault::Kind;

// What a member's check gives: nothing when the value was taken into the record.
using Check = std::optional<Kind>;

constexpr qint64 kMaxNumColors = 1000000;
constexpr qint64 kMaxStrokeWidth = 99;
// The seconds in 999 hours, 999 minutes and 999 seconds: 3596400 + 59940 + 999 = 3657339.
constexpr qint64 kMaxTime1 = 999 * 3600 + 999 * 60 + 999;
// The upper bound for each side of a size pair, so the later narrowing to int cannot overflow.
constexpr qint64 kMaxInt = std::numeric_limits<int>::max();

// A whole number within [low, high]; reals without a fraction count as whole.
Check whole(const QJsonValue& v, qint64 low, qint64 high, qint64& out) {
    // Every JSON number reads back as a double here, so 3 and 3.0 both pass, while the string "3"
    // is WrongType.
    if (!v.isDouble()) {
        return Kind::WrongType;
    }
    const double d = v.toDouble();
    // NaN, infinities and fractions are type faults, not range faults: 2.5 gives WrongType even
    // when it lies between low and high.
    if (!std::isfinite(d) || std::floor(d) != d) {
        return Kind::WrongType;
    }
    // The range is checked in double before the cast below, so a huge value such as 1e20 becomes
    // OutOfRange instead of an overflowing conversion.
    if (d < static_cast<double>(low) || d > static_cast<double>(high)) {
        return Kind::OutOfRange;
    }
    out = static_cast<qint64>(d);
    return std::nullopt;
}

Check whole_int(const QJsonValue& v, qint64 low, qint64 high, int& out) {
    qint64 value = 0;
    // On a fault, out is left untouched and the fault kind passes straight through.
    if (Check fault = whole(v, low, high, value)) {
        return fault;
    }
    out = static_cast<int>(value);
    return std::nullopt;
}

Check colour(const QJsonValue& v, Rgb& out) {
    // Exactly three elements are needed; [1, 2] and [1, 2, 3, 4] are both WrongType.
    if (!v.isArray() || v.toArray().size() != 3) {
        return Kind::WrongType;
    }
    const QJsonArray a = v.toArray();
    // Reads into a temporary, so a bad third component leaves the record's colour as it was.
    Rgb read{};
    for (int i = 0; i < 3; ++i) {
        if (Check fault = whole_int(a[i], 0, 255, read[static_cast<std::size_t>(i)])) {
            return fault;
        }
    }
    out = read;
    return std::nullopt;
}

Check position(const QJsonValue& v, QPointF& out) {
    if (!v.isArray() || v.toArray().size() != 2) {
        return Kind::WrongType;
    }
    const QJsonArray a = v.toArray();
    // Any finite pair is accepted with no range limit; negative and very large coordinates pass.
    if (!a[0].isDouble() || !a[1].isDouble() || !std::isfinite(a[0].toDouble()) ||
        !std::isfinite(a[1].toDouble())) {
        return Kind::WrongType;
    }
    out = QPointF(a[0].toDouble(), a[1].toDouble());
    return std::nullopt;
}

Check size_pair(const QJsonValue& v, QSize& out) {
    if (!v.isArray() || v.toArray().size() != 2) {
        return Kind::WrongType;
    }
    const QJsonArray a = v.toArray();
    int width = 0;
    int height = 0;
    // Each side must be at least 1: [0, 720] is OutOfRange, while [1280.5, 720] is WrongType.
    if (Check fault = whole_int(a[0], 1, kMaxInt, width)) {
        return fault;
    }
    if (Check fault = whole_int(a[1], 1, kMaxInt, height)) {
        return fault;
    }
    out = QSize(width, height);
    return std::nullopt;
}

Check output_resolution(const QJsonValue& v, QSize& out) {
    QSize read;
    if (Check fault = size_pair(v, read)) {
        return fault;
    }
    // A well-formed pair that output_resolution_text gives nothing for is OutOfRange, so only the
    // known output sizes are taken.
    if (!output_resolution_text(read)) {
        return Kind::OutOfRange;
    }
    out = read;
    return std::nullopt;
}

Check on_off(const QJsonValue& v, QString& out) {
    if (!v.isString()) {
        return Kind::WrongType;
    }
    const QString s = v.toString();
    // The match is exact and case-sensitive: "On" or "true" gives OutOfRange.
    if (s != QLatin1String("on") && s != QLatin1String("off")) {
        return Kind::OutOfRange;
    }
    out = s;
    return std::nullopt;
}

Check text(const QJsonValue& v, QString& out) {
    if (!v.isString()) {
        return Kind::WrongType;
    }
    out = v.toString();
    return std::nullopt;
}

Check text_or_null(const QJsonValue& v, std::optional<QString>& out) {
    // A JSON null clears the optional. This differs from a missing key, which keeps the fallback
    // value.
    if (v.isNull()) {
        out.reset();
        return std::nullopt;
    }
    if (!v.isString()) {
        return Kind::WrongType;
    }
    out = v.toString();
    return std::nullopt;
}

Check text_list(const QJsonValue& v, QStringList& out) {
    if (!v.isArray()) {
        return Kind::WrongType;
    }
    QStringList read;
    // One non-string element rejects the whole list; an empty array gives an empty list.
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isString()) {
            return Kind::WrongType;
        }
        read << element.toString();
    }
    out = read;
    return std::nullopt;
}

// A real number above 0 and at most high.
Check positive_real(const QJsonValue& v, double high, double& out) {
    if (!v.isDouble() || !std::isfinite(v.toDouble())) {
        return Kind::WrongType;
    }
    // Written as !(x > 0) so that 0 and negative values both fail; 0 gives OutOfRange.
    if (!(v.toDouble() > 0.0) || v.toDouble() > high) {
        return Kind::OutOfRange;
    }
    out = v.toDouble();
    return std::nullopt;
}

JsonValue json(const std::optional<QString>& s) {
    // An absent optional is written as null, which text_or_null reads back as absent.
    return s ? JsonValue(*s) : JsonValue(nullptr);
}
JsonValue json(const Rgb& c) {
    return JsonArray{c[0], c[1], c[2]};
}
JsonValue json(QPointF p) {
    return JsonArray{p.x(), p.y()};
}
JsonValue json(QSize s) {
    return JsonArray{s.width(), s.height()};
}
JsonValue json(const QStringList& list) {
    JsonArray array;
    for (const QString& s : list) {
        array.emplace_back(s);
    }
    return array;
}

// One member of the file: its key, how it is written from the record and how it is read into
// it. The table's order is the file's order.
struct Member {
    // The file key, which does not always match the field's name (stroke_color_array is read into
    // stroke_fill_color).
    const char* key;
    std::function<JsonValue(const ConfigRecord&)> write;
    std::function<Check(const QJsonValue&, ConfigRecord&)> read;
};

// The 29 must equal the number of entries. Too many will not compile; too few leave entries with a
// null key and empty functions.
const std::array<Member, 29>& members() {
    using R = ConfigRecord;
    using V = QJsonValue;
    // Built once on first use. Each reader writes only its own field, and only when its check
    // passes.
    static const std::array<Member, 29> table{{
        {"image_path", [](const R& r) { return json(r.image_path); },
         [](const V& v, R& r) { return text_or_null(v, r.image_path); }},
        {"start_color_array", [](const R& r) { return json(r.start_color_array); },
         [](const V& v, R& r) { return colour(v, r.start_color_array); }},
        {"end_color_array", [](const R& r) { return json(r.end_color_array); },
         [](const V& v, R& r) { return colour(v, r.end_color_array); }},
        {"num_colors", [](const R& r) { return JsonValue(r.num_colors); },
         [](const V& v, R& r) { return whole_int(v, 2, kMaxNumColors, r.num_colors); }},
        {"stroke_color_array", [](const R& r) { return json(r.stroke_fill_color); },
         [](const V& v, R& r) { return colour(v, r.stroke_fill_color); }},
        {"open_stroke", [](const R& r) { return JsonValue(r.open_stroke); },
         [](const V& v, R& r) { return on_off(v, r.open_stroke); }},
        {"stroke_width", [](const R& r) { return JsonValue(r.stroke_width); },
         [](const V& v, R& r) { return whole_int(v, 0, kMaxStrokeWidth, r.stroke_width); }},
        {"time1", [](const R& r) { return JsonValue(r.time1); },
         [](const V& v, R& r) { return whole(v, 0, kMaxTime1, r.time1); }},
        {"time_text", [](const R& r) { return JsonValue(r.time_text); },
         [](const V& v, R& r) { return text(v, r.time_text); }},
        {"time_text_font_size", [](const R& r) { return JsonValue(r.time_text_font_size); },
         [](const V& v, R& r) { return whole_int(v, 1, kMaxFontSize, r.time_text_font_size); }},
        {"time_text_item_pos", [](const R& r) { return json(r.time_text_item_pos); },
         [](const V& v, R& r) { return position(v, r.time_text_item_pos); }},
        {"time_text_pos_percentage", [](const R& r) { return json(r.time_text_pos_percentage); },
         [](const V& v, R& r) { return position(v, r.time_text_pos_percentage); }},
        {"open_auto_scaling", [](const R& r) { return JsonValue(r.open_auto_scaling); },
         [](const V& v, R& r) { return on_off(v, r.open_auto_scaling); }},
        {"checkBox_show_time_status",
         [](const R& r) { return JsonValue(r.checkbox_show_time_status); },
         [](const V& v, R& r) { return on_off(v, r.checkbox_show_time_status); }},
        {"checkBox_show_text_status",
         [](const R& r) { return JsonValue(r.checkbox_show_text_status); },
         [](const V& v, R& r) { return on_off(v, r.checkbox_show_text_status); }},
        {"final_text", [](const R& r) { return JsonValue(r.final_text); },
         [](const V& v, R& r) { return text(v, r.final_text); }},
        {"explanation", [](const R& r) { return json(r.explanation); },
         [](const V& v, R& r) { return text_or_null(v, r.explanation); }},
        {"explanation_font_size", [](const R& r) { return JsonValue(r.explanation_font_size); },
         [](const V& v, R& r) { return whole_int(v, 1, kMaxFontSize, r.explanation_font_size); }},
        {"explanation_item_pos", [](const R& r) { return json(r.explanation_item_pos); },
         [](const V& v, R& r) { return position(v, r.explanation_item_pos); }},
        {"explanation_pos_percentage",
         [](const R& r) { return json(r.explanation_pos_percentage); },
         [](const V& v, R& r) { return position(v, r.explanation_pos_percentage); }},
        {"open_merge", [](const R& r) { return JsonValue(r.open_merge); },
         [](const V& v, R& r) { return on_off(v, r.open_merge); }},
        {"video_device_image_size", [](const R& r) { return JsonValue(r.video_device_image_size); },
         [](const V& v, R& r) {
             // The capture factor must be above zero and at most kMaxCaptureFactor; it may be
             // fractional.
             return positive_real(v, kMaxCaptureFactor, r.video_device_image_size);
         }},
        {"resolution", [](const R& r) { return json(r.resolution); },
         [](const V& v, R& r) { return output_resolution(v, r.resolution); }},
        {"font_file", [](const R& r) { return JsonValue(r.font_file); },
         [](const V& v, R& r) { return text(v, r.font_file); }},
        {"selected_font", [](const R& r) { return json(r.selected_font); },
         [](const V& v, R& r) { return text_list(v, r.selected_font); }},
        {"resolution_dev", [](const R& r) { return json(r.resolution_dev); },
         [](const V& v, R& r) { return size_pair(v, r.resolution_dev); }},
        {"video_device_item_pos", [](const R& r) { return json(r.video_device_item_pos); },
         [](const V& v, R& r) { return position(v, r.video_device_item_pos); }},
        {"video_device_pos_percentage",
         [](const R& r) { return json(r.video_device_pos_percentage); },
         [](const V& v, R& r) { return position(v, r.video_device_pos_percentage); }},
        {"open_pphumanseg", [](const R& r) { return JsonValue(r.open_pphumanseg); },
         [](const V& v, R& r) { return on_off(v, r.open_pphumanseg); }},
    }};
    return table;
}

// Exact equality of reals; QPointF's own == is fuzzy.
bool same_value(QPointF a, QPointF b) {
    // Exact comparison means 0.1 and 0.1000000001 differ, so a nudged position counts as a change.
    return a.x() == b.x() && a.y() == b.y();
}

}  // namespace

ConfigRecord config_fallbacks(const QString& default_font_file) {
    // Every field keeps the record's default value except the font file, which the caller
    // supplies.
    ConfigRecord record;
    record.font_file = default_font_file;
    return record;
}

bool same_config(const ConfigRecord& a, const ConfigRecord& b) {
    // The fields are listed by hand: a field added to ConfigRecord must be added both here and to
    // the member table. Plain == on video_device_image_size is already exact for doubles.
    return a.image_path == b.image_path && a.start_color_array == b.start_color_array &&
           a.end_color_array == b.end_color_array && a.num_colors == b.num_colors &&
           a.stroke_fill_color == b.stroke_fill_color && a.open_stroke == b.open_stroke &&
           a.stroke_width == b.stroke_width && a.time1 == b.time1 && a.time_text == b.time_text &&
           a.time_text_font_size == b.time_text_font_size &&
           same_value(a.time_text_item_pos, b.time_text_item_pos) &&
           same_value(a.time_text_pos_percentage, b.time_text_pos_percentage) &&
           a.open_auto_scaling == b.open_auto_scaling &&
           a.checkbox_show_time_status == b.checkbox_show_time_status &&
           a.checkbox_show_text_status == b.checkbox_show_text_status &&
           a.final_text == b.final_text && a.explanation == b.explanation &&
           a.explanation_font_size == b.explanation_font_size &&
           same_value(a.explanation_item_pos, b.explanation_item_pos) &&
           same_value(a.explanation_pos_percentage, b.explanation_pos_percentage) &&
           a.open_merge == b.open_merge && a.video_device_image_size == b.video_device_image_size &&
           a.resolution == b.resolution && a.font_file == b.font_file &&
           a.selected_font == b.selected_font && a.resolution_dev == b.resolution_dev &&
           same_value(a.video_device_item_pos, b.video_device_item_pos) &&
           same_value(a.video_device_pos_percentage, b.video_device_pos_percentage) &&
           a.open_pphumanseg == b.open_pphumanseg;
}

QByteArray config_file_bytes(const ConfigRecord& record) {
    std::vector<JsonMember> object;
    object.reserve(members().size());
    for (const Member& m : members()) {
        // write_json_object writes the members in vector order, so the file follows the table.
        object.emplace_back(QString::fromLatin1(m.key), m.write(record));
    }
    return write_json_object(object);
}

std::variant<ConfigRecord, ConfigFault> read_config_record(const QByteArray& text,
                                                           const ConfigRecord& fallbacks) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Any parse error gives NotJson with an empty key, as does empty input. Valid JSON that is not
    // an object, such as [] or 5, gives NotObject.
    if (error.error != QJsonParseError::NoError) {
        return ConfigFault{Kind::NotJson, QString()};
    }
    if (!document.isObject()) {
        return ConfigFault{Kind::NotObject, QString()};
    }
    const QJsonObject object = document.object();
    // Starting from the fallbacks means a file holding only some keys still yields a complete
    // record.
    ConfigRecord record = fallbacks;
    for (const Member& m : members()) {
        const QString key = QString::fromLatin1(m.key);
        const auto found = object.constFind(key);
        // Only the table's keys are looked up, so unknown keys in the file are ignored without a
        // fault.
        if (found == object.constEnd()) {
            continue;
        }
        // The first bad member ends the read and the partly filled record is dropped; later
        // members are never checked, so the fault names only that first key.
        if (const Check fault = m.read(*found, record)) {
            return ConfigFault{*fault, key};
        }
    }
    return record;
}

const QStringList& config_member_keys() {
    // Built once from the table, in the same order the file is written.
    static const QStringList keys = [] {
        QStringList list;
        for (const Member& m : members()) {
            list << QString::fromLatin1(m.key);
        }
        return list;
    }();
    return keys;
}

}  // namespace lumora
