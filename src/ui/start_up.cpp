/*
 * Builds the versioned window title and finishes the main window's start-up. The font is loaded
 * after the window is shown. When the font file fails, addApplicationFont returns -1, which gives
 * an empty family list and keeps the default font.
 */
#include "ui/start_up.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>

#include "core/program_files.h"
#include "ui/my_widget.h"

namespace lumora {

QString versioned_window_title(double version) {
    return QStringLiteral("Lumora v") + QString::number(version) +
           QStringLiteral(" (OBS driver included)");
}

void complete_and_show(MyWidget& widget, const QString& run_directory) {
    widget.setWindowIcon(QIcon(run_directory + QStringLiteral("/camera.ico")));
    widget.init_ui();
    widget.setWindowTitle(versioned_window_title(VERSION));
    widget.show();

    const int font_id = QFontDatabase::addApplicationFont(default_font_file(run_directory));
    const QStringList font_families = QFontDatabase::applicationFontFamilies(font_id);
    if (!font_families.isEmpty()) {
        QApplication::setFont(QFont(font_families.first()));
    }
}

}  // namespace lumora
