#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

#include "platform/regular_file.h"

namespace lumora {

// The first face of a font file, opened by FreeType from the file's bytes (read as a regular
// file of at most kLargestFontFileBytes, see RegularFile). FreeType reads the face from those bytes
// for as long as it lives, so the face keeps them. Owns the face; used on one thread with the
// library it was opened with.
class FontFace {
public:
    // The face, or why there is none: the file was refused before FreeType saw it (`refusal`),
    // or FreeType could not open it (`error`).
    struct Opening;
    static Opening open(FT_Library library, const QString& font_file);

    FontFace(FontFace&& other) noexcept;
    FontFace& operator=(FontFace&& other) noexcept;
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
    ~FontFace();

    FT_Face get() const { return face_; }

private:
    FontFace(FT_Face face, QByteArray bytes) : face_(face), bytes_(std::move(bytes)) {}

    FT_Face face_ = nullptr;
    QByteArray bytes_;  // what face_ reads from; released after it
};

struct FontFace::Opening {
    std::optional<FontFace> face;
    std::optional<FileRefusal> refusal;
    FT_Error error = 0;
};

}  // namespace lumora
