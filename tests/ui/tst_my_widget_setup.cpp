// Construction, set-up and start-up of the main window.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGraphicsView>
#include <QSet>

#include "core/program_files.h"
#include "core/scene_sizing.h"
#include "support/exact.h"
#include "ui/start_up.h"
#include "window_fixture.h"

using namespace lumora;

// Checks the main window from construction through start-up: how a platform name maps to an OS key
// and to configuration paths, the defaults before set-up, what set-up sizes and wires, the order
// in which complete_and_show acts, and how a missing or ill-shaped font or model file leaves the
// window working with a status line. The tests use two kinds of window. make_window(false) gives
// one before set-up, with no worker and no preview size. make_window() gives one after set-up,
// with a running worker. Fixture fields such as os_name and run_directory are set before the
// window is made, because the window reads them while it is built.
class TestMyWidgetSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;

private slots:
    // Each test gets a fresh fixture, so windows, the home directory and status text never carry
    // over between tests.
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    // Only the three exact spellings give a key; "linux" in lower case gets no key, which shows
    // that the match is case-sensitive.
    void get_os_names_the_platform_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Windows") << "Windows"
                                 << "windows";
        QTest::newRow("Darwin") << "Darwin"
                                << "macos";
        QTest::newRow("Linux") << "Linux"
                               << "linux";
        QTest::newRow("lower case is another name") << "linux"
                                                    << "";
        QTest::newRow("other") << "Haiku"
                               << "";
    }

    void get_os_names_the_platform() {
        QFETCH(QString, system);
        QFETCH(QString, expected);
        // value_or turns "no key" into an empty string, so the rows that give nothing can expect
        // "".
        QCOMPARE(get_os(system).value_or(QString()), expected);
    }

    // Only "Windows" gets backslash separators; every other name, unknown ones included, gets
    // forward slashes, and every path is under the fixture's home directory.
    void configuration_paths_follow_the_platform_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::newRow("Windows") << "Windows"
                                 << "\\.camera"
                                 << "\\.camera\\config.json";
        QTest::newRow("Linux") << "Linux"
                               << "/.camera"
                               << "/.camera/config.json";
        QTest::newRow("Darwin") << "Darwin"
                                << "/.camera"
                                << "/.camera/config.json";
        QTest::newRow("unknown") << "Haiku"
                                 << "/.camera"
                                 << "/.camera/config.json";
    }

    void configuration_paths_follow_the_platform() {
        QFETCH(QString, system);
        QFETCH(QString, path);
        QFETCH(QString, file);
        // This is set before the window is made because the paths are fixed while the window is
        // constructed.
        f->os_name = system;
        MyWidget* w = f->make_window(false);
        QCOMPARE(w->config_path, f->home.path() + path);
        QCOMPARE(w->config_file, f->home.path() + file);
    }

    // Before set-up the window is hidden, has no worker and no preview size, yet already holds the
    // default texts, the 1280x720 resolution and the font file from the run directory.
    void construction_gives_the_defaults_and_starts_nothing() {
        MyWidget* w = f->make_window(false);
        QVERIFY(!w->isVisible());
        QVERIFY(w->virtual_cam == nullptr);
        QVERIFY(w->worker_thread_virtual_camera == nullptr);
        QCOMPARE(w->ui->comboBox_resolution->currentText(), QString("1280x720"));
        QCOMPARE(w->ui->comboBox_dev_resolution->currentText(), QString("1280x720"));
        QVERIFY(w->ui->checkBox_show_text->isChecked());
        QVERIFY(!w->ui->checkBox_show_time->isChecked());
        QVERIFY(!w->ui->checkBox_auto->isChecked());
        QCOMPARE(w->ui->textBrowser_status->textColor(), QColor("red"));
        QCOMPARE(w->language_qm, QString("chinese.qm"));
        QCOMPARE(w->time_text, QString("00:00:00"));
        QCOMPARE(w->final_text, QString("时间到"));
        QCOMPARE(w->resolution, QSize(1280, 720));
        QCOMPARE(w->default_image_play, QString("on"));
        QCOMPARE(w->font_file, default_font_file(f->run_directory));
        QCOMPARE(w->font_path_cn, w->font_file);
        QVERIFY(!w->selected_font.isEmpty());
        QVERIFY(w->scene_preview->items().isEmpty());
        // The view gets its scene only in set-up, so here it has none.
        QVERIFY(w->graphics_view_1()->scene() == nullptr);
        QVERIFY(!w->scene_preview_size.has_value());
    }

    // Set-up fits the preview scene into view 1 for 1280x720 and stores the scale as scene size
    // over output size; for example, a 640x360 scene gives 0.5 on both axes.
    void set_up_sizes_the_scenes_and_wires_the_window() {
        MyWidget* w = f->make_window();
        const QSizeF preview = fit_scene_size(w->graphics_view_1()->size(), QSize(1280, 720));
        LUMORA_COMPARE_EXACT(w->scene_preview_size->width(), preview.width());
        LUMORA_COMPARE_EXACT(w->scene_preview_size->height(), preview.height());
        QCOMPARE(w->scene_preview->sceneRect(), QRectF(QPointF(0, 0), preview));
        QVERIFY(w->graphics_view_1()->scene() == w->scene_preview);
        QVERIFY(w->graphics_view_2()->scene() == w->scene_output);
        QVERIFY(w->graphics_view_dev()->scene() == w->scene_dev);
        QCOMPARE(*w->scene_dev_size,
                 fit_capture_scene_size(w->graphics_view_dev()->size(), QSize(1280, 720)));
        LUMORA_COMPARE_EXACT(w->percentage.x(), preview.width() / 1280);
        LUMORA_COMPARE_EXACT(w->percentage.y(), preview.height() / 720);
        // Set-up records the window size it saw, so a later resize can be compared with it.
        QCOMPARE(w->event_size, std::optional<QSize>(w->size()));
        // The stroke controls start disabled.
        QVERIFY(!w->ui->pushButton_Stroke->isEnabled());
        QVERIFY(!w->ui->spinBox_Stroke->isEnabled());
        QVERIFY(w->virtual_cam != nullptr);
        // Set-up also creates the output worker and starts its thread.
        QVERIFY(w->worker_thread_virtual_camera->isRunning());
        // No handler ran for the initial state.
        QCOMPARE(w->time1, qint64(0));
        QVERIFY(w->scene_preview->items().isEmpty());
    }

    void a_click_on_one_show_box_runs_one_handler() {
        MyWidget* w = f->make_window();
        // A real click runs the handler; since the text box starts ticked, turning time on also
        // turns text off and unticks its box.
        QTest::mouseClick(w->ui->checkBox_show_time, Qt::LeftButton);
        QCOMPARE(w->checkbox_show_time_status, QString("on"));
        QCOMPARE(w->checkbox_show_text_status, QString("off"));
        QVERIFY(!w->ui->checkBox_show_text->isChecked());
        // A tick set by code runs no handler: the switches keep what the click made them.
        w->ui->checkBox_show_text->setChecked(true);
        w->ui->checkBox_show_time->setChecked(false);
        QCOMPARE(w->checkbox_show_time_status, QString("on"));
        QCOMPARE(w->checkbox_show_text_status, QString("off"));
    }

    void start_up_sets_icon_title_and_font() {
        MyWidget* w = f->make_window(false);
        // complete_and_show takes the run directory because it reads the icon and font files from
        // there.
        complete_and_show(*w, f->run_directory);
        QCOMPARE(w->windowTitle(), QString("Lumora v4.7 (OBS driver included)"));
        // The title the window shows must equal what versioned_window_title builds from VERSION.
        QCOMPARE(versioned_window_title(VERSION), QString("Lumora v4.7 (OBS driver included)"));
        QVERIFY(!w->windowIcon().isNull());
        QVERIFY(w->isVisible());
        QVERIFY(w->scene_preview_size.has_value());  // set-up ran
        // The font file is added again only to learn its family names; the application font must
        // use the first of them.
        const QStringList families = QFontDatabase::applicationFontFamilies(
            QFontDatabase::addApplicationFont(default_font_file(f->run_directory)));
        QVERIFY(!families.isEmpty());
        QCOMPARE(QApplication::font().family(), families.first());
    }

    void start_up_runs_in_order() {
        // Icon before the set-up, title after it, then show, then the application font.
        // (Without a running event loop Qt sends no font-change events, so the font's turn is
        // read when the window is shown.)
        struct Recorder : QObject {
            MyWidget* w = nullptr;
            QStringList steps;
            QSet<int> seen;  // the first event of each kind
            bool eventFilter(QObject*, QEvent* e) override {
                // Only the first event of each type is recorded, so later icon or title changes
                // cannot add further steps.
                if (seen.contains(e->type())) {
                    return false;
                }
                seen.insert(e->type());
                // scene_preview_size is empty until set-up runs, so it tells on which side of
                // set-up an event came.
                const QString set_up = w->scene_preview_size ? " after set-up" : " before set-up";
                switch (e->type()) {
                    case QEvent::WindowIconChange:
                        steps << "icon" + set_up;
                        break;
                    case QEvent::WindowTitleChange:
                        steps << "title" + set_up;
                        break;
                    case QEvent::Show:
                        // The font was set to Sans just before start-up, so if Sans is still in
                        // use when the window is shown, the new font is applied after the show.
                        steps << (QApplication::font().family() == QLatin1String("Sans")
                                      ? "show before the font"
                                      : "show after the font");
                        break;
                    default:
                        break;
                }
                return false;
            }
        } recorder;
        QApplication::setFont(QFont("Sans", 7));  // so that start-up changes it
        MyWidget* w = f->make_window(false);
        recorder.w = w;
        w->installEventFilter(&recorder);
        complete_and_show(*w, f->run_directory);
        // The filter is removed so that events from later tests are not recorded.
        w->removeEventFilter(&recorder);
        // The icon change must come before set-up and the title after it; the order of the lines
        // here is the order of the events.
        QCOMPARE(recorder.steps,
                 QStringList({"icon before set-up", "title after set-up", "show before the font"}));
        QVERIFY(QApplication::font().family() != QLatin1String("Sans"));
    }

    // The run directory holds only the font, so no icon file can be found; start-up must still
    // show the window and set its title.
    void start_up_goes_on_without_an_icon() {
        QTemporaryDir run_directory;
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"),
                            run_directory.filePath("wqy-microhei.ttc")));
        f->run_directory = run_directory.path();
        MyWidget* w = f->make_window(false);
        complete_and_show(*w, f->run_directory);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Lumora v4.7 (OBS driver included)"));
    }

    // An empty run directory has no font: set-up still runs, and no font is selected.
    void missing_font_still_builds_the_window() {
        QTemporaryDir run_directory;
        f->run_directory = run_directory.path();
        MyWidget* w = f->make_window();
        QVERIFY(w->selected_font.isEmpty());
        QVERIFY(w->scene_preview_size.has_value());
        // One line, naming the file.
        const QStringList lines = status_text(*w).split('\n');
        QCOMPARE(lines.filter("字体无法载入").size(), 1);
        // The status line gives the full path of the missing file and the reason it could not be
        // loaded.
        QVERIFY(lines.first().startsWith("字体无法载入，无法开始计时：" + run_directory.path() +
                                         "/wqy-microhei.ttc（文件不存在）"));
    }

    // The default run directory has no model, so there is no session and the background-removal
    // box is disabled.
    void missing_model_leaves_background_removal_off() {
        MyWidget* w = f->make_window(false);
        QVERIFY(!w->sess);
        QVERIFY(!w->ui->checkBox_remove_background->isEnabled());
        // One line, naming the file; the window starts in Chinese.
        const QString lines = status_text(*w);
        // No newline means exactly one status line.
        QCOMPARE(lines.count('\n'), 0);
        QVERIFY(lines.startsWith("去背景不可用，人像分割模型无法载入："));
        QVERIFY(lines.contains("onnx_models/portrait_pp_humansegv2_lite_model.onnx"));
    }

    // A model whose input no frame can fill is refused at start, not at the first frame.
    void a_model_of_the_wrong_shape_leaves_background_removal_off_data() {
        // Each model file comes with a part of the refusal reason that must appear in the status
        // text.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("reason");
        QTest::newRow("one channel")
            << QStringLiteral(LUMORA_TEST_MODEL_ONE_CHANNEL_FILE) << "has 1 channels";
        QTest::newRow("absurd height")
            << QStringLiteral(LUMORA_TEST_MODEL_HUGE_FILE) << "exceeds 4096 pixels on a side";
    }
    // The run directory gets the font and the test model under the name the window looks for, so
    // only the model's shape can cause the refusal.
    void a_model_of_the_wrong_shape_leaves_background_removal_off() {
        QFETCH(QString, model);
        QFETCH(QString, reason);
        QTemporaryDir run_directory;
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"),
                            run_directory.filePath("wqy-microhei.ttc")));
        QVERIFY(QDir(run_directory.path()).mkpath("onnx_models"));
        QVERIFY(QFile::copy(
            model, run_directory.filePath("onnx_models/portrait_pp_humansegv2_lite_model.onnx")));
        f->run_directory = run_directory.path();
        MyWidget* w = f->make_window(false);
        QVERIFY(!w->sess);
        QVERIFY(!w->ui->checkBox_remove_background->isEnabled());
        const QString lines = status_text(*w);
        // QVERIFY2 prints the whole status text when the check fails.
        QVERIFY2(lines.startsWith("去背景不可用，人像分割模型无法载入："), qPrintable(lines));
        QVERIFY2(lines.contains(reason), qPrintable(lines));
    }

    void a_model_in_place_is_opened_once() {
        QTemporaryDir run_directory;
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"),
                            run_directory.filePath("wqy-microhei.ttc")));
        QVERIFY(QDir(run_directory.path()).mkpath("onnx_models"));
        QVERIFY(QFile::copy(
            QStringLiteral(LUMORA_TEST_MODEL_FILE),
            run_directory.filePath("onnx_models/portrait_pp_humansegv2_lite_model.onnx")));
        f->run_directory = run_directory.path();
        MyWidget* w = f->make_window(false);
        QVERIFY(w->sess != nullptr);
        // The target size is read from the model's input: 256 wide, 144 high.
        QCOMPARE(w->target_size, QSize(256, 144));
        QVERIFY(!w->input_name.isEmpty());
        QVERIFY(!w->label_name.isEmpty());
        QVERIFY(w->ui->checkBox_remove_background->isEnabled());
        // With both the font and the model loaded, nothing is written to the status.
        QVERIFY(status_text(*w).isEmpty());
    }
};

QTEST_MAIN(TestMyWidgetSetup)
#include "tst_my_widget_setup.moc"
