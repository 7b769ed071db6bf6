#pragma once

#include <QString>
#include <QStringList>

namespace lumora {

// Registers a font file with Qt's application font database and gives the families Qt found in
// it (empty when Qt cannot load it or it is not a regular file, see RegularFile). A file that was
// registered before, under the same path, is not registered again: Qt keeps every registration for
// the life of the application. A failed registration is not remembered, so a file that is mended
// later can still be registered. GUI thread only.
QStringList application_font_families(const QString& font_file);

}  // namespace lumora
