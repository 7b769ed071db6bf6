/*
 * Opens a FreeType face from a font file read into memory and owns that face. It keeps the bytes
 * alongside because FreeType reads from them for as long as the face lives.
 */
#include "core/font_face.h"

#include <utility>
#include <variant>

#include "core/text_image.h"

namespace lumora {

FontFace::Opening FontFace::open(FT_Library library, const QString& font_file) {
    Opening opening;
    auto read = read_regular_file(font_file, kLargestFontFileBytes);
    if (auto* refused = std::get_if<FileRefusal>(&read)) {
        opening.refusal = *refused;
        return opening;
    }
    // On success the bytes move into the FontFace. Moving a QByteArray keeps its buffer, so the
    // pointer handed to FreeType stays valid.
    QByteArray bytes = std::move(std::get<QByteArray>(read));
    FT_Face face = nullptr;
    opening.error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.constData()),
                                       static_cast<FT_Long>(bytes.size()), 0, &face);
    if (opening.error == 0) {
        opening.face.emplace(FontFace(face, std::move(bytes)));
    }
    return opening;
}

FontFace::FontFace(FontFace&& other) noexcept
    : face_(std::exchange(other.face_, nullptr)), bytes_(std::move(other.bytes_)) {}

FontFace& FontFace::operator=(FontFace&& other) noexcept {
    if (this != &other) {
        if (face_ != nullptr) {
            // The face held before is released first; otherwise it would leak when another face is
            // moved in.
            FT_Done_Face(face_);
        }
        face_ = std::exchange(other.face_, nullptr);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

FontFace::~FontFace() {
    if (face_ != nullptr) {
        FT_Done_Face(face_);
    }
}

}  // namespace lumora
