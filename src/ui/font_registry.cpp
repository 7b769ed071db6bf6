#include "ui/font_registry.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <variant>

#include "core/text_image.h"
#include "platform/regular_file.h"

namespace lumora {

QStringList application_font_families(const QString& font_file) {
    // Qt's registrations are process-wide, so is this record of them.
    static QHash<QString, QStringList> registered;
    const QString canonical = QFileInfo(font_file).canonicalFilePath();
    const QString key = canonical.isEmpty() ? font_file : canonical;
    if (const auto found = registered.constFind(key); found != registered.constEnd()) {
        return *found;
    }
    // From the bytes of a regular file: Qt would open any path it is given, a pipe included.
    const auto read = read_regular_file(font_file, kLargestFontFileBytes);
    const QByteArray* bytes = std::get_if<QByteArray>(&read);
    const int id = bytes ? QFontDatabase::addApplicationFontFromData(*bytes) : -1;
    if (id < 0) {
        return {};
    }
    QStringList families = QFontDatabase::applicationFontFamilies(id);
    registered.insert(key, families);
    return families;
}

}  // namespace lumora
