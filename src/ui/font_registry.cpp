#include "ui/font_registry.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

namespace lumora {

QStringList application_font_families(const QString& font_file) {
    // Qt's registrations are process-wide, so is this record of them.
    static QHash<QString, QStringList> registered;
    const QString canonical = QFileInfo(font_file).canonicalFilePath();
    const QString key = canonical.isEmpty() ? font_file : canonical;
    if (const auto found = registered.constFind(key); found != registered.constEnd()) {
        return *found;
    }
    const int id = QFontDatabase::addApplicationFont(font_file);
    if (id < 0) {
        return {};
    }
    QStringList families = QFontDatabase::applicationFontFamilies(id);
    registered.insert(key, families);
    return families;
}

}  // namespace lumora
