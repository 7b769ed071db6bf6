/*
 * Turns an Rgb into hex digits, into the outline colour button's style sheet, or into a
 * parenthesised triple for diagnostic lines.
 */
#include "core/color_text.h"

#include <algorithm>

namespace lumora {

QString color_hex_text(const Rgb& color) {
    QString text;
    for (const int component : color) {
        // Width 2 only pads with '0'; a value needing three digits is kept whole.
        text += QStringLiteral("%1").arg(std::max(component, 0), 2, 16, QLatin1Char('0'));
    }
    return text;
}

QString stroke_button_style_sheet(const Rgb& color) {
    return QStringLiteral("font-size: 16px;color: #") + color_hex_text(color);
}

QString color_triple_text(const Rgb& color) {
    return QStringLiteral("(%1, %2, %3)").arg(color[0]).arg(color[1]).arg(color[2]);
}

}  // namespace lumora
