/*
 * Turns an ordered list of named values into indented, pure-ASCII JSON text. write_json_object
 * writes each key with json_string and each value with append_value. append_value picks the
 * variant's alternative and calls itself again through append_array for nested arrays. The member
 * name travels down that recursion, so a non-finite real inside an array still names its member in
 * the error. Indentation is always the nesting level times four spaces. json_real rewrites the
 * shortest scientific digits from std::to_chars into fixed or exponent form.
 */
#include "core/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace lumora {

namespace {

constexpr int kIndent = 4;

void append_indent(QByteArray& out, int level) {
    out.append(level * kIndent, ' ');
}

void append_hex_escape(QByteArray& out, char16_t unit) {
    constexpr char kHex[] = "0123456789abcdef";
    out.append("\\u");
    out.append(kHex[(unit >> 12) & 0xf]);
    out.append(kHex[(unit >> 8) & 0xf]);
    out.append(kHex[(unit >> 4) & 0xf]);
    out.append(kHex[unit & 0xf]);
}

// Declared ahead because append_array and append_value call each other for nested arrays.
void append_value(QByteArray& out, const QString& member, const JsonValue& value, int level);

void append_array(QByteArray& out, const QString& member, const JsonArray& array, int level) {
    if (array.empty()) {
        out.append("[]");
        return;
    }
    // Elements go one level deeper than the bracket, and the closing bracket returns to the
    // bracket's own level. At level 1, [1, 2] becomes "[", then "        1," and "        2", then
    // "    ]".
    out.append("[\n");
    for (std::size_t i = 0; i < array.size(); ++i) {
        append_indent(out, level + 1);
        append_value(out, member, array[i], level + 1);
        out.append(i + 1 < array.size() ? ",\n" : "\n");
    }
    append_indent(out, level);
    out.append(']');
}

void append_value(QByteArray& out, const QString& member, const JsonValue& value, int level) {
    // The final else takes std::get<JsonArray>, which holds because the array is the only
    // alternative left after the four tests.
    if (std::holds_alternative<std::nullptr_t>(value.value)) {
        out.append("null");
    } else if (const auto* whole = std::get_if<qint64>(&value.value)) {
        out.append(QByteArray::number(*whole));
    } else if (const auto* real = std::get_if<double>(&value.value)) {
        // The same test as in json_real is done here first, so that the message can name the
        // member.
        if (!std::isfinite(*real)) {
            throw std::invalid_argument("\"" + member.toStdString() +
                                        "\" holds a number that is not finite");
        }
        out.append(json_real(*real));
    } else if (const auto* text = std::get_if<QString>(&value.value)) {
        out.append(json_string(*text));
    } else {
        append_array(out, member, std::get<JsonArray>(value.value), level);
    }
}

}  // namespace

QByteArray write_json_object(const std::vector<JsonMember>& members) {
    // An empty object gives "{}" with no line breaks, as an empty array gives "[]".
    if (members.empty()) {
        return QByteArrayLiteral("{}");
    }
    QByteArray out("{\n");
    for (std::size_t i = 0; i < members.size(); ++i) {
        append_indent(out, 1);
        out.append(json_string(members[i].first));
        out.append(": ");
        // Values start at level 1, so an array value indents its elements to level 2 and closes at
        // level 1.
        append_value(out, members[i].first, members[i].second, 1);
        out.append(i + 1 < members.size() ? ",\n" : "\n");
    }
    out.append('}');
    return out;
}

QByteArray json_string(const QString& text) {
    QByteArray out;
    // Only a lower bound: each escape makes the output longer than one byte per code unit.
    out.reserve(text.size() + 2);
    out.append('"');
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
            case u'"':
                out.append("\\\"");
                break;
            case u'\\':
                out.append("\\\\");
                break;
            case u'\b':
                out.append("\\b");
                break;
            case u'\f':
                out.append("\\f");
                break;
            case u'\n':
                out.append("\\n");
                break;
            case u'\r':
                out.append("\\r");
                break;
            case u'\t':
                out.append("\\t");
                break;
            default:
                // Every remaining control character, DEL and every non-ASCII unit is escaped,
                // which is what keeps the output ASCII.
                if (unit < 0x20 || unit >= 0x7f) {
                    append_hex_escape(out, unit);
                } else {
                    // Only printable ASCII, 0x20 to 0x7e, gets here, and each such unit fits one
                    // char unchanged.
                    out.append(static_cast<char>(unit));
                }
        }
    }
    out.append('"');
    return out;
}

QByteArray json_real(double value) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument("a number that is not finite has no JSON form");
    }
    // The shortest digits that read back to the same double, as d[.ddd]e±XX.
    std::array<char, 64> buffer{};
    // With a format and no precision, std::to_chars gives the shortest digits that read back to
    // the same double. For example, 0.35 gives "3.5e-01" and -0.0 gives "-0e+00".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr);

    const std::size_t e_at = scientific.find('e');
    std::size_t begin = 0;
    std::string sign;
    // Only the sign is peeled off here. "-0e+00" keeps its sign and ends as "-0.0".
    if (scientific[0] == '-') {
        sign = "-";
        begin = 1;
    }
    std::string digits;
    for (std::size_t i = begin; i < e_at; ++i) {
        if (scientific[i] != '.') {
            digits.push_back(scientific[i]);
        }
    }
    // std::stoi accepts the leading "+" or "-" of the exponent, so "+02" gives 2 and "-05" gives
    // -5.
    const int exponent = std::stoi(scientific.substr(e_at + 1));
    // The decimal point stands `point` digits after the first digit's left edge.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());

    std::string text = sign;
    // Exponent -4 gives point -3 and exponent 15 gives point 16, so fixed notation covers 1e-4 up
    // to below 1e16.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            // The point comes before the digits, with -point zeros between them. "1.5e-04" has
            // point -3 and gives 0.00015.
            text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= count) {
            // The digits form a whole number, so zeros are padded and ".0" is added. "3e+01" has
            // digits "3" and point 2 and gives 30.0.
            text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
        } else {
            // The point falls inside the digits. "1.25e+00" has point 1 and gives 1.25.
            text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
                    digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        // One digit comes first, then the rest after a point. "1e-05" gives 1e-05, and "1.5e+16"
        // (point 17, shown 16) gives 1.5e+16.
        text += digits.substr(0, 1);
        if (count > 1) {
            text += "." + digits.substr(1);
        }
        const int shown = point - 1;
        text += shown < 0 ? "e-" : "e+";
        const std::string magnitude = std::to_string(shown < 0 ? -shown : shown);
        // Only one-digit exponents are padded to two digits. A three-digit exponent such as 308 is
        // written as it is.
        if (magnitude.size() < 2) {
            text += '0';
        }
        text += magnitude;
    }
    return QByteArray::fromStdString(text);
}

}  // namespace lumora
