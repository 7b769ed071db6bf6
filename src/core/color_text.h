#pragma once

#include <QString>

#include "core/color.h"

namespace lumora {

// A colour as style-sheet hex digits: each component in lower-case hexadecimal, at least two
// digits, joined without separator. (255, 128, 0) gives "ff8000". A component above 255 is not
// cut (256 gives "100"); a negative one counts as 0, since no style sheet takes a sign.
QString color_hex_text(const Rgb& color);

// The outline colour button's style sheet: its caption in the outline colour at 16 pixels.
QString stroke_button_style_sheet(const Rgb& color);

// A triple as the diagnostic lines write it: "(0, 0, 255)".
QString color_triple_text(const Rgb& color);

}  // namespace lumora
