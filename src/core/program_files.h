#pragma once

#include <QString>

#include <optional>

#include "platform/regular_file.h"

namespace lumora {

// Names of the data files that lie in the program directory beside the executable.
inline constexpr char kPreferredFontFileName[] = "AlibabaPuHuiTi-3-65-Medium.ttf";
inline constexpr char kBundledFontFileName[] = "wqy-microhei.ttc";
inline constexpr char kIconFileName[] = "camera.ico";
inline constexpr char kDefaultImageFileName[] = "default_images.jpg";
inline constexpr char kModelFileName[] = "onnx_models/portrait_pp_humansegv2_lite_model.onnx";
inline constexpr char kLanguageDirName[] = "language";

// The program directory: the absolute path of the directory holding the running executable,
// without a trailing separator. Needs a QCoreApplication.
QString program_directory();

// Why a font file cannot serve for Lumora's texts; empty when it can.
struct FontProblem {
    std::optional<FileRefusal> refusal;  // refused before FreeType saw it (see RegularFile)
    QString freetype;                    // what FreeType could not do with it, in English
    QString missing;  // the countdown's characters that the font has no glyph for, in order

    bool empty() const { return !refusal && freetype.isEmpty() && missing.isEmpty(); }
    // The reason for a status line: a refusal or missing characters in the language asked for,
    // FreeType's in English.
    QString text(bool chinese) const;
};

// Whether a font file can serve: it is a regular file that FreeType opens as a scalable font
// with a glyph for each of the countdown's digits and colon, and draws them. A symbol font maps
// them to no glyph and would draw nothing, so it is refused as well.
FontProblem font_file_problem(const QString& font_file);

// The default text font and what was found on the way to it.
struct DefaultFont {
    QString file;                 // the font to use
    QString rejected_preferred;   // the outside party's font, present but unusable; else empty
    FontProblem rejected_reason;  // why it was passed over
    FontProblem problem;          // why `file` itself is unusable (no font loads); else empty
};

// The default text font of the whole program. The outside party's font is used when a user has
// placed it in the program directory and FreeType can draw with it; otherwise the free CJK font
// that Lumora ships. Every default font path (window, previews, output worker) comes from here
// so the rule lives once.
DefaultFont choose_default_font(const QString& run_directory);
QString default_font_file(const QString& run_directory);  // choose_default_font(...).file

}  // namespace lumora
