/*
 * Builds the driver-instruction pop-up: a caption above a plain-text box and an OK button that
 * accepts, all in one vertical layout. run_instruction_dialog makes it on the stack and blocks in
 * exec() until the user closes it.
 */
#include "ui/responsive_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

namespace lumora {

ResponsiveDialog::ResponsiveDialog(const QString& title, const QString& label, const QString& text,
                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    // Widgets added to the layout are reparented to the dialog, which deletes them along with
    // itself.
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(label);
    auto* text_box = new QTextEdit;
    text_box->setPlainText(text);
    layout->addWidget(caption);
    layout->addWidget(text_box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setSizeGripEnabled(true);
    setBaseSize(450, 300);
}

void run_instruction_dialog(const QString& title, const QString& label, const QString& text) {
    ResponsiveDialog dialog(title, label, text);
    dialog.exec();
}

}  // namespace lumora
