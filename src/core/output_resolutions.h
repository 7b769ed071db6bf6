#pragma once

#include <QSize>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace lumora {

// One choice of output frame size: the combo box's item text and the size it stands for.
struct OutputResolution {
    std::string_view text;
    int width;
    int height;
};

// The eight output sizes, in the order of the resolution box's items: four landscape 16:9 sizes,
// then the same turned to portrait. Every translation keeps these item texts, since lookups go
// by text.
inline constexpr std::array<OutputResolution, 8> output_resolutions{{
    {"960x540", 960, 540},
    {"1280x720", 1280, 720},
    {"1920x1080", 1920, 1080},
    {"2560x1440", 2560, 1440},
    {"540x960", 540, 960},
    {"720x1280", 720, 1280},
    {"1080x1920", 1080, 1920},
    {"1440x2560", 1440, 2560},
}};

// The size whose item text is `text`; no value for a text outside the table.
std::optional<QSize> output_resolution_size(const QString& text);

// The item text of the row whose size is `size`; no value for a size outside the table.
std::optional<QString> output_resolution_text(QSize size);

}  // namespace lumora
