#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

namespace lumora {

// The values that the configuration file holds: null, whole numbers, real numbers, strings and
// arrays of these.
struct JsonValue;
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
    std::variant<std::nullptr_t, qint64, double, QString, JsonArray> value;

    JsonValue(std::nullptr_t) : value(nullptr) {}
    JsonValue(int v) : value(qint64{v}) {}
    JsonValue(qint64 v) : value(v) {}
    JsonValue(double v) : value(v) {}
    JsonValue(QString v) : value(std::move(v)) {}
    JsonValue(JsonArray v) : value(std::move(v)) {}
    // A bare C string would silently become a bool or a pointer; say QStringLiteral instead.
    JsonValue(const char*) = delete;
};

using JsonMember = std::pair<QString, JsonValue>;

// Lumora's own JSON writer, because the configuration file's bytes are pinned and Qt's writer
// follows other rules (it drops ".0", keeps non-ASCII as UTF-8). The text is pure ASCII:
// - an object with its members in the given order, one per line, indented four spaces per level;
//   an array with one element per line the same way; "[]" for an empty array; no line break
//   after the last "}";
// - strings with `"`, `\` and the control characters escaped, \b \f \n \r \t in their short
//   forms, and every other code unit below U+0020 or from U+007F on as \u and four lower-case
//   hexadecimal digits (a character beyond U+FFFF thus as its surrogate pair);
// - whole numbers in decimal; real numbers by json_real.
// Throws std::invalid_argument, naming the member, when a real number is not finite: such a
// value has no JSON form.
QByteArray write_json_object(const std::vector<JsonMember>& members);

// A string as a JSON string literal, quotes included, by the rules above.
QByteArray json_string(const QString& text);

// A real number in the shortest form that reads back to the same double, always with a fraction
// or an exponent: fixed notation from 1e-4 up to below 1e16 with at least one fractional digit
// (30.0, 0.3, 0.35000000000000003, -0.0), otherwise one digit, the remaining digits after a
// point if any, "e", a sign and at least two exponent digits (1e-05, 1.5e+16). Throws
// std::invalid_argument for NaN and the infinities.
QByteArray json_real(double value);

}  // namespace lumora
