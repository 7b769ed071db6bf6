#include "core/program_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace lumora {

QString program_directory() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString font_file_problem(const QString& font_file) {
    if (!QFileInfo(font_file).isFile()) {
        return QStringLiteral("the file does not exist");
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return QStringLiteral("FreeType cannot start");
    }
    const auto done_library = qScopeGuard([&] { FT_Done_FreeType(library); });
    FT_Face face = nullptr;
    const QByteArray path = QFile::encodeName(font_file);
    if (const FT_Error error = FT_New_Face(library, path.constData(), 0, &face); error != 0) {
        return QStringLiteral("FreeType cannot open it (error %1)").arg(error);
    }
    const auto done_face = qScopeGuard([&] { FT_Done_Face(face); });
    if (!FT_IS_SCALABLE(face)) {
        return QStringLiteral("it is not a scalable font");
    }
    if (const FT_Error error = FT_Set_Pixel_Sizes(face, 0, 32); error != 0) {
        return QStringLiteral("FreeType cannot size it (error %1)").arg(error);
    }
    // What every countdown frame draws; a damaged file often opens but fails here.
    for (const char c : std::string_view("0123456789:")) {
        if (const FT_Error error = FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER);
            error != 0) {
            return QStringLiteral("FreeType cannot draw \"%1\" with it (error %2)")
                .arg(QLatin1Char(c))
                .arg(error);
        }
    }
    return {};
}

DefaultFont choose_default_font(const QString& run_directory) {
    DefaultFont font;
    const QString preferred = run_directory + u'/' + QLatin1String(kPreferredFontFileName);
    if (QFileInfo::exists(preferred)) {
        const QString problem = font_file_problem(preferred);
        if (problem.isEmpty()) {
            font.file = preferred;
            return font;
        }
        font.rejected_preferred = preferred;
        font.rejected_reason = problem;
    }
    font.file = run_directory + u'/' + QLatin1String(kBundledFontFileName);
    font.problem = font_file_problem(font.file);
    return font;
}

QString default_font_file(const QString& run_directory) {
    return choose_default_font(run_directory).file;
}

}  // namespace lumora
