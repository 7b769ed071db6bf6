/*
 * Checks whether a font file can draw the countdown, and picks the program's default font.
 * font_file_problem opens the file through FontFace::open with a FreeType library of its own. It
 * then checks, in order, that the font is scalable, takes a pixel size, has glyphs for the
 * countdown's characters, and renders them. It stops at the first failure and describes it as a
 * FontProblem. choose_default_font prefers the preferred font in the run directory, falls back to
 * the bundled one, and records why the preferred one was passed over.
 */
#include "core/program_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/font_face.h"

namespace lumora {

QString program_directory() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

// Only one reason is given, in this order: a refusal, then missing characters, then FreeType's
// message, which is empty when there is no problem.
QString FontProblem::text(bool chinese) const {
    if (refusal) {
        return refusal->reason(chinese);
    }
    if (!missing.isEmpty()) {
        QStringList characters;
        for (const QChar c : missing) {
            // Each character is quoted on its own; the Chinese text uses its own quotation marks
            // and list separator.
            characters << (chinese ? QStringLiteral("“%1”") : QStringLiteral("\"%1\"")).arg(c);
        }
        return chinese ? QStringLiteral("缺少计时所需字符的字形：") + characters.join(u'、')
                       : QStringLiteral("it has no glyph for the countdown's characters ") +
                             characters.join(QStringLiteral(", "));
    }
    return freetype;
}

FontProblem font_file_problem(const QString& font_file) {
    // A problem carrying only an English FreeType message.
    const auto freetype = [](const QString& english) {
        return FontProblem{std::nullopt, english, QString()};
    };
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return freetype(QStringLiteral("FreeType cannot start"));
    }
    // opening is declared after this guard, so its face is destroyed before the library is freed
    // on every return.
    const auto done_library = qScopeGuard([&] { FT_Done_FreeType(library); });
    FontFace::Opening opening = FontFace::open(library, font_file);
    if (opening.refusal) {
        return FontProblem{opening.refusal, QString(), QString()};
    }
    if (!opening.face) {
        return freetype(QStringLiteral("FreeType cannot open it (error %1)").arg(opening.error));
    }
    const FT_Face face = opening.face->get();
    if (!FT_IS_SCALABLE(face)) {
        return freetype(QStringLiteral("it is not a scalable font"));
    }
    // A pixel size must be set before the render test below can draw glyphs.
    if (const FT_Error error = FT_Set_Pixel_Sizes(face, 0, 32); error != 0) {
        return freetype(QStringLiteral("FreeType cannot size it (error %1)").arg(error));
    }
    // What every countdown frame draws. A character without a glyph would be drawn as the
    // empty .notdef glyph: the countdown would vanish without a word.
    constexpr std::string_view kCountdownCharacters("0123456789:");
    QString missing;
    // The string_view excludes the literal's terminator, so exactly the ten digits and the colon
    // are checked; index 0 means no glyph.
    for (const char c : kCountdownCharacters) {
        if (FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) == 0) {
            missing += QLatin1Char(c);
        }
    }
    // All missing characters are reported together, before any rendering is tried.
    if (!missing.isEmpty()) {
        return FontProblem{std::nullopt, QString(), missing};
    }
    // A damaged file often opens but fails here.
    for (const char c : kCountdownCharacters) {
        if (const FT_Error error = FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER);
            error != 0) {
            return freetype(QStringLiteral("FreeType cannot draw \"%1\" with it (error %2)")
                                .arg(QLatin1Char(c))
                                .arg(error));
        }
    }
    return {};
}

DefaultFont choose_default_font(const QString& run_directory) {
    DefaultFont font;
    const QString preferred = run_directory + u'/' + QLatin1String(kPreferredFontFileName);
    // When the preferred file is absent, the rejected fields stay empty and nothing is reported
    // about it.
    if (QFileInfo::exists(preferred)) {
        const FontProblem problem = font_file_problem(preferred);
        if (problem.empty()) {
            font.file = preferred;
            return font;
        }
        font.rejected_preferred = preferred;
        font.rejected_reason = problem;
    }
    // The bundled font is returned even when it fails, with the failure in problem for the caller
    // to report.
    font.file = run_directory + u'/' + QLatin1String(kBundledFontFileName);
    font.problem = font_file_problem(font.file);
    return font;
}

// Runs the full FreeType check of choose_default_font on each call.
QString default_font_file(const QString& run_directory) {
    return choose_default_font(run_directory).file;
}

}  // namespace lumora
