#pragma once

#include <QString>

namespace lumora {

class MyWidget;

// The program's version, shown in the window title and compared by the update check.
inline constexpr double VERSION = 4.7;

// "Lumora v4.7 (OBS driver included)": the version in its shortest decimal form.
QString versioned_window_title(double version);

// Completes and shows a constructed main window, in the start-up's order: the icon from the
// program directory, init_ui (scenes, wiring, the output worker on the default picture), the
// title with the version, show, then the default font file's first family as the application
// font. A missing icon leaves the window without one; a font file that yields no family keeps
// Qt's default font. Needs a QApplication.
void complete_and_show(MyWidget& widget, const QString& run_directory);

}  // namespace lumora
