#include "core/program_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace lumora {

QString program_directory() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString default_font_file(const QString& run_directory) {
    const QString preferred = run_directory + u'/' + QLatin1String(kPreferredFontFileName);
    if (QFileInfo(preferred).isFile()) {
        return preferred;
    }
    return run_directory + u'/' + QLatin1String(kBundledFontFileName);
}

}  // namespace lumora
