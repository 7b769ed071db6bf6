// The interface language switch through the language box.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "ui/start_up.h"
#include "window_fixture.h"

using namespace lumora;

namespace {

// The text after the last newline of the status box, which is the newest status line; with no
// newline it is the whole text.
QString last_status_line(MyWidget& w) {
    return status_text(w).split(QLatin1Char('\n')).last();
}

// A program directory like the built one whose language directory lacks one file.
bool program_directory_without(const QTemporaryDir& dir, const QString& language_file) {
    // Every entry of the built program directory except the language directory is linked into
    // `dir`, so a window run there finds the built files.
    const QDir built(QStringLiteral(LUMORA_PROGRAM_DIR));
    for (const QString& name : built.entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (name != QLatin1String("language") &&
            !QFile::link(built.filePath(name), dir.filePath(name))) {
            return false;
        }
    }
    // The language directory is made real rather than linked so that one of its files can be left
    // out; the first failed mkpath or link returns false.
    const QDir languages(built.filePath("language"));
    if (!QDir().mkpath(dir.filePath("language"))) {
        return false;
    }
    for (const QString& name : languages.entryList(QDir::Files)) {
        // Only plain files are linked, and the named one is skipped, so loading that translation
        // fails.
        if (name != language_file &&
            !QFile::link(languages.filePath(name), dir.filePath("language/" + name))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// init gives each test a fresh fixture and window, and cleanup removes that window's translator
// before dropping the fixture.
class TestMyWidgetLanguage : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    // Points at a window owned by the fixture, so it is valid only while `f` lives; tests that
    // call make_window again repoint it.
    MyWidget* w = nullptr;

    // An unknown text gives findText -1, and setCurrentIndex(-1) leaves the box with no current
    // item, so callers pass a text the box shows.
    void choose(const QString& shown_text) {
        w->ui->comboBox_language->setCurrentIndex(w->ui->comboBox_language->findText(shown_text));
    }

private slots:
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->make_window();
        // The title is set before any switch so the tests can check it after a language change.
        w->setWindowTitle(versioned_window_title(VERSION));
    }

    void cleanup() {
        // The translator is the application's: leave the next test with none installed.
        QCoreApplication::removeTranslator(w->translator);
        // This runs after removeTranslator because `w` and its translator belong to the fixture.
        f.reset();
    }

    // Switching to English loads english.qm and retranslates the window, and switching back loads
    // chinese.qm.
    void english_and_back_to_chinese() {
        choose("English");
        QCOMPARE(w->language_qm, QString("english.qm"));
        QVERIFY(!w->translator->isEmpty());
        QCOMPARE(w->ui->pushButton_save_config->text(), QString("Save settings"));
        QCOMPARE(w->ui->comboBox_language->itemText(0), QString("Chinese(中文简体)"));
        QCOMPARE(w->windowTitle(), QString("Lumora v4.7 (OBS driver included)"));
        // Later status lines are English.
        w->save_config();
        QCOMPARE(last_status_line(*w), "Configuration file saved successfully.：" + w->config_file);

        choose("Chinese(中文简体)");
        QCOMPARE(w->language_qm, QString("chinese.qm"));
        QCOMPARE(w->ui->pushButton_save_config->text(), QString("保存配置"));
        QCOMPARE(w->windowTitle(), QString("Lumora v4.7 (OBS driver included)"));
        w->save_config();
        QCOMPARE(last_status_line(*w), "配置文件保存成功：" + w->config_file);
        // The lines already written keep their wording.
        QVERIFY(status_text(*w).contains("Configuration file saved successfully."));
    }

    // The frame size entries are device data, so a retranslation must keep their labels and the
    // current index 1.
    void frame_size_labels_keep_the_device_sizes() {
        QComboBox* sizes = w->ui->comboBox_dev_resolution;
        sizes->clear();
        sizes->addItem("640x480", QSize(640, 480));
        sizes->addItem("1920x1080", QSize(1920, 1080));
        sizes->setCurrentIndex(1);
        choose("English");
        QCOMPARE(sizes->itemText(0), QString("640x480"));
        QCOMPARE(sizes->itemText(1), QString("1920x1080"));
        QCOMPARE(sizes->currentIndex(), 1);
    }

    // Index 0 is already current, so the switch code never runs: no file is loaded and the
    // translator stays empty.
    void choosing_the_entry_shown_does_nothing() {
        const QString final_text = w->ui->lineEdit_final_text->text();
        choose("Chinese(中文简体)");
        QVERIFY(w->translator->isEmpty());  // never loaded
        QCOMPARE(w->language_qm, QString("chinese.qm"));
        QCOMPARE(w->ui->lineEdit_final_text->text(), final_text);
    }

    // The final text follows the language only while it still holds the previous language's
    // default; typed text, even an empty box, stays in the box.
    void only_an_untouched_final_text_follows_the_language() {
        choose("English");
        QCOMPARE(w->ui->lineEdit_final_text->text(), QString("Time's up"));
        QCOMPARE(w->final_text, QString("Time's up"));
        choose("Chinese(中文简体)");
        QCOMPARE(w->final_text, QString("时间到"));

        w->ui->lineEdit_final_text->setText("下课了");
        choose("English");
        QCOMPARE(w->ui->lineEdit_final_text->text(), QString("下课了"));
        QCOMPARE(w->final_text, QString("下课了"));
        // An emptied box is the user's too.
        w->ui->lineEdit_final_text->clear();
        choose("Chinese(中文简体)");
        QCOMPARE(w->ui->lineEdit_final_text->text(), QString());
        // An empty box still gives the worker the current language's default text.
        QCOMPARE(w->final_text, QString("时间到"));
    }

    // Without english.qm the switch is refused, the box returns to index 0, and a Chinese status
    // line names the missing path.
    void a_missing_translation_keeps_the_language_in_use() {
        QTemporaryDir run_directory;
        QVERIFY(program_directory_without(run_directory, "english.qm"));
        f->run_directory = run_directory.path();
        f->clock->open();  // the first window's worker must be free to end
        // A second window is made in the new run directory, so `w` now points at it.
        w = f->make_window();
        choose("English");
        QCOMPARE(w->language_qm, QString("chinese.qm"));
        QCOMPARE(w->ui->comboBox_language->currentIndex(), 0);
        QCOMPARE(w->ui->pushButton_save_config->text(), QString("保存配置"));
        QCOMPARE(last_status_line(*w), "语言文件无法载入，界面语言不变：" + run_directory.path() +
                                           "/language/english.qm");
        // The language box works on.
        choose("English");
        QCOMPARE(w->ui->comboBox_language->currentIndex(), 0);
    }

    // English loads, then the missing chinese.qm is refused, leaving English and an English status
    // line.
    void a_missing_translation_after_a_switch_keeps_english() {
        QTemporaryDir run_directory;
        QVERIFY(program_directory_without(run_directory, "chinese.qm"));
        f->run_directory = run_directory.path();
        f->clock->open();  // the first window's worker must be free to end
        w = f->make_window();
        choose("English");
        choose("Chinese(中文简体)");
        QCOMPARE(w->language_qm, QString("english.qm"));
        QCOMPARE(w->ui->comboBox_language->currentText(), QString("English"));
        QCOMPARE(w->ui->pushButton_save_config->text(), QString("Save settings"));
        QVERIFY(last_status_line(*w).startsWith("The language file cannot be loaded"));
    }
};

// QTEST_MAIN runs each private slot in turn, with init before and cleanup after each test.
QTEST_MAIN(TestMyWidgetLanguage)
#include "tst_my_widget_language.moc"
