#pragma once

#include <QDialog>
#include <QString>

namespace lumora {

// A resizable pop-up with a caption, a block of plain text and an OK button. The text is shown
// character for character (no markup). The caller shows it, normally with exec().
class ResponsiveDialog : public QDialog {
    Q_OBJECT

public:
    ResponsiveDialog(const QString& title, const QString& label, const QString& text,
                     QWidget* parent = nullptr);
};

// Shows a new parentless ResponsiveDialog modally and returns when the user closes it; its
// result is not used. The driver instructions come this way. GUI thread.
void run_instruction_dialog(const QString& title, const QString& label, const QString& text);

}  // namespace lumora
