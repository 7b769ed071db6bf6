// The interface language: one translator, loaded from the program directory's language files and
// installed on the application, then every form text set anew. Status lines choose their own
// wording by language_qm when they are written.
#include <QComboBox>
#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTranslator>
#include <array>
#include <optional>

#include "core/program_files.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"

namespace lumora {

namespace {

struct Language {
    const char* shown_text;  // the language box's item text, the same in every translation
    const char* file;        // the translation file in the language directory
};

constexpr std::array<Language, 2> kLanguages{{
    {"Chinese(中文简体)", "chinese.qm"},
    {"English", "english.qm"},
}};

std::optional<QString> language_file(const QString& shown_text) {
    for (const Language& language : kLanguages) {
        if (shown_text == QString::fromUtf8(language.shown_text)) {
            return QString::fromLatin1(language.file);
        }
    }
    return std::nullopt;
}

std::optional<QString> shown_text_of(const QString& file) {
    for (const Language& language : kLanguages) {
        if (file == QLatin1String(language.file)) {
            return QString::fromUtf8(language.shown_text);
        }
    }
    return std::nullopt;
}

// The final text box's default in the language installed now.
QString default_final_text() {
    return QCoreApplication::translate("Form", "时间到");
}

}  // namespace

void MyWidget::select_language() {
    const std::optional<QString> file = language_file(ui->comboBox_language->currentText());
    const QString path = context_.run_directory + QLatin1Char('/') +
                         QLatin1String(kLanguageDirName) + QLatin1Char('/') +
                         file.value_or(QString());
    // A failed load empties a translator, so the file is tried on a scratch one first: a file
    // that does not load leaves the installed language untouched.
    QTranslator trial;
    if (!file || !trial.load(path)) {
        keep_current_language(path);
        return;
    }

    // Only a final text that still is the form's default follows the language; one the user
    // typed stays. The title keeps what start-up put there, the version included.
    const bool final_text_typed = ui->lineEdit_final_text->text() != default_final_text();
    const QString typed_final_text = ui->lineEdit_final_text->text();
    const QString title = windowTitle();

    language_qm = *file;
    if (!translator->load(path)) {
        // The file went away since the trial: the form shows its own texts, as with no
        // translation; the status lines still follow the chosen language.
        diagnostic_line(QStringLiteral("语言文件载入失败：") + path);
    }
    // Installed once: the same translator is moved to the front instead of being listed twice.
    QCoreApplication::removeTranslator(translator);
    QCoreApplication::installTranslator(translator);
    ui->retranslateUi(this);
    // The form's texts name four fixed frame sizes; the items hold the device's own.
    restore_dev_resolution_labels();

    setWindowTitle(title);
    if (final_text_typed) {
        ui->lineEdit_final_text->setText(typed_final_text);
    }
}

// The language box goes back to the language in use, without running this handler again.
void MyWidget::keep_current_language(const QString& language_path) {
    status(QStringLiteral("语言文件无法载入，界面语言不变：") + language_path,
           QStringLiteral("The language file cannot be loaded; the language stays as it was: ") +
               language_path);
    const std::optional<QString> shown = shown_text_of(language_qm);
    const int index = shown ? ui->comboBox_language->findText(*shown) : -1;
    if (index >= 0) {
        const QSignalBlocker blocker(ui->comboBox_language);
        ui->comboBox_language->setCurrentIndex(index);
    }
}

}  // namespace lumora
