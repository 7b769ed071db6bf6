/*
 * Looks up the output size table in both directions by linear scan, returning the first matching
 * row. Text is compared exactly and is case-sensitive.
 */
#include "core/output_resolutions.h"

namespace lumora {

std::optional<QSize> output_resolution_size(const QString& text) {
    for (const auto& row : output_resolutions) {
        // The length is passed explicitly because a string_view carries no terminator.
        if (text == QLatin1String(row.text.data(), qsizetype(row.text.size()))) {
            return QSize(row.width, row.height);
        }
    }
    return std::nullopt;
}

std::optional<QString> output_resolution_text(QSize size) {
    for (const auto& row : output_resolutions) {
        if (size == QSize(row.width, row.height)) {
            return QString::fromLatin1(row.text.data(), qsizetype(row.text.size()));
        }
    }
    return std::nullopt;
}

}  // namespace lumora
