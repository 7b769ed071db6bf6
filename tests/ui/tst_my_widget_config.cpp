// The configuration file seen from the window: save, load and clear through the fourth tab's
// buttons, with the fields, the widgets, the output worker and the status lines.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <variant>

#include "core/config_record.h"
#include "core/picture_file.h"
#include "core/program_files.h"
#include "core/scene_sizing.h"
#include "core/text_image.h"
#include "support/refused_paths.h"
#include "support/test_font.h"
#include "ui/movablepixmapItem.h"
#include "window_fixture.h"

using namespace lumora;

namespace {

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString last_status_line(MyWidget& w) {
    return status_text(w).split(QLatin1Char('\n')).last();
}

// While it lives, this process's writes past `limit` bytes of a file fail with EFBIG, as on a
// file system that is full; SIGXFSZ is ignored, so that such a write fails instead of ending the
// process. Both are restored afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ok_ = ::sigaction(SIGXFSZ, &ignore, &saved_action_) == 0 &&
              ::getrlimit(RLIMIT_FSIZE, &saved_limit_) == 0;
        rlimit lowered = saved_limit_;
        lowered.rlim_cur = limit;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    struct sigaction saved_action_ {};
    rlimit saved_limit_{};
    bool ok_ = false;
};

// The output worker runs: its thread is alive and it has reported an open camera.
bool output_running(MyWidget& w) {
    return w.camera_is_running && w.worker_thread_virtual_camera &&
           w.worker_thread_virtual_camera->isRunning();
}

}  // namespace

class TestMyWidgetConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    MyWidget* w = nullptr;

    // The bundled font under a name with non-ASCII characters and a backslash.
    QString unusual_font() {
        const QString path = f->home.filePath(QString::fromUtf8("字体\\微米黑.ttc"));
        QFile::link(default_font_file(f->run_directory), path);
        return path;
    }

    // Sets every stored field away from its launch value, as the window's handlers would.
    ConfigRecord set_unusual_fields(const QString& picture) {
        w->image_path = picture;
        w->start_color_array = {1, 2, 3};
        w->end_color_array = {200, 100, 0};
        w->num_colors = 7;
        w->stroke_fill_color = {255, 128, 0};
        w->open_stroke = QStringLiteral("on");
        w->stroke_width = 4;
        w->time1 = 3725;
        w->time_text = QStringLiteral("01:02:05");
        w->time_text_font_size = 91;
        w->time_text_handle_position(QPointF(0.1 + 0.2, 17.25));
        w->open_auto_scaling = QStringLiteral("off");
        w->checkbox_show_time_status = QStringLiteral("on");
        w->checkbox_show_text_status = QStringLiteral("off");
        w->final_text = QString::fromUtf8("下课 \"啦\" \\o/");
        w->explanation = QString::fromUtf8("提醒：C:\\讲稿\\第一页 😀");
        w->explanation_font_size = 44;
        w->explanation_handle_position(QPointF(12.5, 1.0 / 3.0));
        w->open_merge = QStringLiteral("on");
        w->video_device_image_size = 0.31000000000000005;
        w->resolution = QSize(1280, 720);
        w->font_file = unusual_font();
        w->selected_font = QStringList{QString::fromUtf8("文泉驿微米黑"), QStringLiteral("B")};
        w->resolution_dev = QSize(640, 480);
        w->video_device_item_pos = QPointF(5.5, -6.0);
        w->video_device_pos_percentage = QPointF(0.015625, 0.5);
        w->open_pphumanseg = QStringLiteral("on");
        return w->config_record();
    }

    // A file for a settings file to name: a refused path of `kind`, a text, a copy of the
    // default picture, a font without digits ("symbols"), or nothing ("missing"). Empty when it
    // could not be laid.
    QString named_file(const QString& kind, qint64 limit) {
        const QString path = f->home.filePath("named");
        if (kind == "text") {
            return write_file(path, QByteArray("not a font, not a picture\n").repeated(100))
                       ? path
                       : QString();
        }
        if (kind == "picture") {
            return QFile::copy(w->default_image_path, path) ? path : QString();
        }
        if (kind == "symbols") {  // a font with glyphs for letters alone
            return write_font_with(path, "ABC") ? path : QString();
        }
        if (kind != "missing" && !lay_refused_path(kind, path, limit)) {
            return {};
        }
        return path;
    }

    // Loads through the button and checks that the window refused the file with this reason:
    // every setting, the boxes and the running output as they were, and one status line.
    void load_is_refused(const QString& reason) {
        w->ui->lineEdit_Countdown_text->setText("kept");
        const ConfigRecord before = w->config_record();
        const QString lines_before = status_text(*w);
        const qint64 picture_before = w->pixmap.cacheKey();
        CameraStart* worker = w->virtual_cam.get();

        QTest::mouseClick(w->ui->pushButton_load_config, Qt::LeftButton);
        QVERIFY(same_config(w->config_record(), before));
        QCOMPARE(w->ui->lineEdit_Countdown_text->text(), QString("kept"));
        QCOMPARE(w->pixmap.cacheKey(), picture_before);
        QVERIFY(output_running(*w));
        QCOMPARE(w->virtual_cam.get(), worker);
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("on"));
        QCOMPARE(w->default_image_play, QString("on"));
        // One line, naming the file and what is wrong.
        QCOMPARE(status_text(*w), lines_before + "\n配置文件无法载入，设置未改变：" +
                                      w->config_file + "（" + reason + "）");
    }

private slots:
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->make_window();
        QVERIFY(f->wait_for_first_frame());
        QVERIFY(f->wait_for_scan());
    }

    void cleanup() { f.reset(); }

    void paths_follow_the_platform_name() {
        QCOMPARE(w->config_path, f->home.path() + "/.camera");
        QCOMPARE(w->config_file, f->home.path() + "/.camera/config.json");
        f->os_name = QStringLiteral("Windows");
        f->clock->open();  // the first window's worker must be free to end
        MyWidget* windows = f->make_window(false);
        QCOMPARE(windows->config_path, f->home.path() + "\\.camera");
        QCOMPARE(windows->config_file, f->home.path() + "\\.camera\\config.json");
    }

    void save_writes_the_launch_values_byte_for_byte() {
        ConfigRecord launch = config_fallbacks(default_font_file(f->run_directory));
        launch.explanation_item_pos = QPointF(60.0, 160.0);
        launch.selected_font = w->selected_font;
        QVERIFY(!QFileInfo::exists(w->config_path));
        QTest::mouseClick(w->ui->pushButton_save_config, Qt::LeftButton);
        QVERIFY(QFileInfo(w->config_path).isDir());
        const QByteArray saved = read_file(w->config_file);
        QCOMPARE(saved, config_file_bytes(launch));
        QVERIFY(saved.contains("\"image_path\": null,\n"));
        QVERIFY(saved.contains("\"explanation\": null,\n"));
        QVERIFY(saved.contains("\"final_text\": \"\\u65f6\\u95f4\\u5230\",\n"));
        QCOMPARE(last_status_line(*w), "配置文件保存成功：" + w->config_file);
        // Nothing but the file lies in the directory: no temporary file is left behind.
        QCOMPARE(QDir(w->config_path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"config.json"});
    }

    void a_second_save_replaces_the_content() {
        w->save_config();
        w->num_colors = 12;
        w->language_qm = QStringLiteral("english.qm");
        w->save_config();
        const auto read = read_config_record(read_file(w->config_file), ConfigRecord());
        QCOMPARE(std::get<ConfigRecord>(read).num_colors, 12);
        QCOMPARE(last_status_line(*w), "Configuration file saved successfully.：" + w->config_file);
    }

    void a_save_that_cannot_write_says_so_data() {
        QTest::addColumn<QString>("blocker");  // what stands where the save must write
        QTest::newRow("a plain file where the directory should be") << ".camera";
        QTest::newRow("a directory where the file should be") << ".camera/config.json";
    }

    void a_save_that_cannot_write_says_so() {
        QFETCH(QString, blocker);
        if (blocker.endsWith(".json")) {
            QVERIFY(QDir().mkpath(f->home.filePath(blocker)));
        } else {
            QVERIFY(write_file(f->home.filePath(blocker), "not a directory"));
        }
        w->save_config();
        QVERIFY(last_status_line(*w).startsWith("配置文件保存失败：" + w->config_file + "（"));
        QVERIFY(!status_text(*w).contains("保存成功"));
    }

    // A save that the system cannot write whole leaves the previous file byte for byte and
    // names the system's reason: whether the set-up fits in a write buffer (so that the failure
    // would only come with the commit) or is written in pieces.
    void a_save_cut_short_keeps_the_previous_file_data() {
        QTest::addColumn<int>("text_length");  // of the final text, six bytes per character
        QTest::addColumn<int>("limit");        // bytes the system lets a file have
        QTest::newRow("an ordinary set-up, held in a buffer") << 0 << 512;
        QTest::newRow("a large set-up, written in pieces") << 3000 << 8192;
    }
    void a_save_cut_short_keeps_the_previous_file() {
        QFETCH(int, text_length);
        QFETCH(int, limit);
        w->save_config();
        const QByteArray previous = read_file(w->config_file);
        QVERIFY(!previous.isEmpty());
        w->num_colors = 12;
        if (text_length > 0) {
            w->final_text = QString(text_length, QChar(0x65f6));
        }
        QVERIFY(config_file_bytes(w->config_record()).size() > limit);
        const QString lines_before = status_text(*w);
        {
            const FileSizeLimit cap(static_cast<rlim_t>(limit));
            QVERIFY(cap.ok());
            w->save_config();
        }
        QCOMPARE(read_file(w->config_file), previous);
        QCOMPARE(status_text(*w), lines_before + "\n配置文件保存失败：" + w->config_file + "（" +
                                      QString::fromLocal8Bit(std::strerror(EFBIG)) + "）");
        QCOMPARE(QDir(w->config_path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"config.json"});
    }

    // Only a regular file is replaced: what a link leads to stays in its place.
    void a_save_over_what_is_no_regular_file_keeps_it_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("pipe") << "pipe"
                              << "是管道，不是普通文件";
        QTest::newRow("a link to a device") << "device"
                                            << "是设备，不是普通文件";
        QTest::newRow("a link to a folder") << "folder"
                                            << "是文件夹，不是普通文件";
    }
    void a_save_over_what_is_no_regular_file_keeps_it() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(w->config_path));
        // A device node of this test's own (like /dev/null), so that a save that replaced it
        // would harm nothing else.
        const QString target = f->home.filePath(kind);
        if (kind == "device") {
            if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 3)) !=
                0) {
                QSKIP("device nodes cannot be made here");
            }
        } else {
            QVERIFY(lay_refused_path(kind, target, 0));
        }
        QVERIFY(QFile::link(target, w->config_file));
        w->save_config();
        QCOMPARE(last_status_line(*w),
                 "配置文件保存失败：" + w->config_file + "（" + reason + "）");
        QCOMPARE(QFileInfo(w->config_file).symLinkTarget(), target);
        const QFileInfo kept(target);
        QVERIFY(!kept.isFile());
        QVERIFY(kept.exists());
    }

    void save_then_load_restores_every_field() {
        const QString picture = write_picture(f->home, QString::fromUtf8("背景\\图 1.png"),
                                              QSize(320, 180), QColor(200, 30, 30));
        const ConfigRecord saved = set_unusual_fields(picture);
        QTest::mouseClick(w->ui->pushButton_save_config, Qt::LeftButton);

        // Back to other values, then the file again.
        f->clock->open();
        w->apply_config_record(config_fallbacks(QStringLiteral("elsewhere.ttf")));
        QTest::mouseClick(w->ui->pushButton_load_config, Qt::LeftButton);

        QVERIFY(same_config(w->config_record(), saved));
        QCOMPARE(last_status_line(*w), "配置加载完成：" + w->config_file);
        // The widgets show the loaded values.
        QCOMPARE(w->ui->spinBox_hour->value(), 1);
        QCOMPARE(w->ui->spinBox_minute->value(), 2);
        QCOMPARE(w->ui->spinBox_second->value(), 5);
        QCOMPARE(w->ui->lineEdit_final_text->text(), saved.final_text);
        QCOMPARE(w->ui->lineEdit_Countdown_text->text(), *saved.explanation);
        QVERIFY(w->ui->checkBox_show_time->isChecked());
        QVERIFY(!w->ui->checkBox_show_text->isChecked());
        QVERIFY(w->ui->checkBox_Stroke->isChecked());
        QVERIFY(w->ui->spinBox_Stroke->isEnabled() && w->ui->pushButton_Stroke->isEnabled());
        QCOMPARE(w->ui->spinBox_Stroke->value(), 4);
        QCOMPARE(w->ui->pushButton_Stroke->styleSheet(), QString("font-size: 16px;color: #ff8000"));
        // The colour samples were drawn in the loaded font.
        for (QGraphicsView* sample : {w->ui->graphicsView_text_1, w->ui->graphicsView_text_2}) {
            QVERIFY(sample->scene() && sample->scene()->items().size() == 1);
        }
        QVERIFY(w->ui->checkBox_merge->isChecked());
        QVERIFY(w->ui->checkBox_remove_background->isChecked());
        QCOMPARE(w->ui->pushButton_path->styleSheet(), QString("color: black"));
        // The picture came back at the output resolution.
        QCOMPARE(w->background_image.cols, 1280);
        QCOMPARE(w->background_image.rows, 720);
        // The output stopped, and the next worker made counts down at once.
        QVERIFY(!output_running(*w));
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QCOMPARE(w->default_image_play, QString("off"));
    }

    void an_empty_object_loads_every_fallback() {
        // A state that differs from the fallbacks in the boxes too.
        w->ui->spinBox_minute->setValue(3);
        w->ui->lineEdit_final_text->setText("over");
        w->ui->lineEdit_Countdown_text->setText("note");
        QTest::mouseClick(w->ui->checkBox_auto, Qt::LeftButton);
        QTest::mouseClick(w->ui->checkBox_show_time, Qt::LeftButton);
        QVERIFY(write_file(w->config_file, "{}"));
        f->clock->open();
        w->load_config();

        // Every fallback, but the texts' output positions, which follow their preview positions.
        ConfigRecord expected = config_fallbacks(default_font_file(f->run_directory));
        expected.time_text_pos_percentage =
            position_fraction(expected.time_text_item_pos, *w->scene_preview_size);
        expected.explanation_pos_percentage =
            position_fraction(expected.explanation_item_pos, *w->scene_preview_size);
        QVERIFY(same_config(w->config_record(), expected));
        QCOMPARE(w->explanation_item_pos, QPointF(60.0, 200.0));
        QCOMPARE(w->selected_font, QStringList{"Arial"});
        QVERIFY(!w->ui->checkBox_auto->isChecked());
        QVERIFY(w->ui->pushButton_time_text1->isEnabled());
        QVERIFY(!w->ui->checkBox_show_time->isChecked());
        QVERIFY(w->ui->checkBox_show_text->isChecked());
        QCOMPARE(w->ui->lineEdit_final_text->text(), QString("时间到"));
        QCOMPARE(w->ui->lineEdit_Countdown_text->text(), QString());
        // A time of 0 is written to the boxes too.
        QCOMPARE(w->ui->spinBox_minute->value(), 0);
        QCOMPARE(w->time_text, QString("00:00:00"));
        QCOMPARE(last_status_line(*w), "配置加载完成：" + w->config_file);
    }

    void empty_texts_leave_no_stale_box() {
        w->ui->lineEdit_Countdown_text->setText("note");
        w->ui->lineEdit_final_text->setText("over");
        QVERIFY(write_file(w->config_file, R"({"explanation": "", "final_text": ""})"));
        f->clock->open();
        w->load_config();
        QVERIFY(!w->explanation.has_value());
        QCOMPARE(w->ui->lineEdit_Countdown_text->text(), QString());
        // The empty final text shows as an empty box, whose handler gives the default text.
        QCOMPARE(w->ui->lineEdit_final_text->text(), QString());
        QCOMPARE(w->final_text, QString("时间到"));
    }

    // An empty picture path names no picture: the one in use stays, and nothing is refused.
    void an_empty_picture_path_keeps_the_picture_in_use() {
        f->dialog_answers << write_picture(f->home, "bg.png", QSize(64, 36), QColor(1, 2, 3));
        w->select_image();
        const qint64 picture = w->pixmap.cacheKey();
        const cv::Mat background = w->background_image;
        QVERIFY(!background.empty());
        QVERIFY(write_file(w->config_file, R"({"image_path": "", "time1": 7})"));
        f->clock->open();
        const QString lines_before = status_text(*w);
        w->load_config();
        QCOMPARE(w->pixmap.cacheKey(), picture);
        QCOMPARE(w->background_image.data, background.data);
        QCOMPARE(w->time1, qint64(7));
        QCOMPARE(status_text(*w), lines_before + "\n配置加载完成：" + w->config_file);
    }

    // An empty reminder into an empty box: the box's handler does not run, the reminder stays
    // unset all the same, and the next save writes null.
    void an_empty_reminder_into_an_empty_box_saves_as_null() {
        QCOMPARE(w->ui->lineEdit_Countdown_text->text(), QString());
        QVERIFY(write_file(w->config_file, R"({"explanation": ""})"));
        f->clock->open();
        w->load_config();
        QVERIFY(!w->explanation.has_value());
        w->save_config();
        QVERIFY(read_file(w->config_file).contains("\"explanation\": null,\n"));
    }

    void the_preview_follows_a_load_without_a_picture() {
        // A picture in use, which the file's empty path does not reload.
        f->dialog_answers << write_picture(f->home, "bg.png", QSize(64, 36), QColor(1, 2, 3));
        w->select_image();
        QVERIFY(!w->pixmap.isNull());
        QVERIFY(write_file(w->config_file, R"({"open_auto_scaling": "on", "image_path": ""})"));
        f->clock->open();
        w->load_config();
        QVERIFY(w->ui->checkBox_auto->isChecked());
        QVERIFY(!w->ui->pushButton_time_text1->isEnabled());
        // The texts are placed by the automatic sizing: fixed items, no draggable ones.
        int texts = 0;
        for (QGraphicsItem* item : w->scene_preview->items()) {
            QVERIFY(dynamic_cast<MovablePixmapItem*>(item) == nullptr);
            texts += item->zValue() == 1000 ? 1 : 0;
        }
        QCOMPARE(texts, 1);
    }

    // The output places the texts by their fractions, the preview by their scene positions; a
    // load that reloads no picture must leave the two in agreement, as a picture load does.
    void a_load_without_a_picture_puts_the_output_texts_where_the_preview_shows_them_data() {
        QTest::addColumn<QByteArray>("fractions");
        QTest::newRow("fractions absent") << QByteArray();
        QTest::newRow("fractions that disagree")
            << QByteArray(R"("time_text_pos_percentage": [0.9, 0.9],
                             "explanation_pos_percentage": [0.0, 0.0],)");
    }
    void a_load_without_a_picture_puts_the_output_texts_where_the_preview_shows_them() {
        QFETCH(QByteArray, fractions);
        f->dialog_answers << write_picture(f->home, "bg.png", QSize(64, 36), QColor(1, 2, 3));
        w->select_image();
        QVERIFY(write_file(w->config_file, "{" + fractions + R"(
            "time1": 30, "explanation": "note", "time_text_item_pos": [100, 50],
            "explanation_item_pos": [40, 120]})"));
        f->clock->open();
        w->load_config();
        QTest::mouseClick(w->ui->pushButton_start, Qt::LeftButton);
        QVERIFY(w->virtual_cam);
        const CompositionSettings output = w->virtual_cam->settings().composition;
        const QSizeF scene = *w->scene_preview_size;
        QCOMPARE(output.time_text_pos_percentage, position_fraction(QPointF(100, 50), scene));
        QCOMPARE(output.explanation_pos_percentage, position_fraction(QPointF(40, 120), scene));
        QList<QPointF> shown;
        for (QGraphicsItem* item : w->scene_preview->items(Qt::AscendingOrder)) {
            if (dynamic_cast<MovablePixmapItem*>(item) != nullptr) {
                shown << item->pos();
            }
        }
        QCOMPARE(shown, QList<QPointF>({QPointF(100, 50), QPointF(40, 120)}));
    }

    // A text longer than its box takes is cut by the box; the user is told which, since a save
    // would lose the tail.
    void a_text_cut_by_its_box_is_named_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        const QString chinese = QStringLiteral(
            "配置中的 %1 超过输入框的 32767 个字符，已被截断；现在保存会丢失多出的部分");
        const QString english = QStringLiteral(
            "The setting %1 is longer than its box's 32767 characters and was cut; saving now "
            "would lose the rest");
        for (const QString member : {"final_text", "explanation"}) {
            QTest::addRow("%s, Chinese", qPrintable(member))
                << member << 40000 << "chinese.qm" << chinese.arg(member);
            QTest::addRow("%s, English", qPrintable(member))
                << member << 32768 << "english.qm" << english.arg(member);
            QTest::addRow("%s, fits exactly", qPrintable(member))
                << member << 32767 << "chinese.qm" << QString();
        }
    }
    void a_text_cut_by_its_box_is_named() {
        QFETCH(QString, member);
        QFETCH(int, length);
        QFETCH(QString, language);
        QFETCH(QString, line);
        w->language_qm = language;
        const QByteArray text(length, 'x');
        QVERIFY(write_file(w->config_file, "{\"" + member.toUtf8() + "\": \"" + text + "\"}"));
        const QString before = status_text(*w);
        f->clock->open();
        w->load_config();
        QStringList added = status_text(*w).mid(before.size()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(added.size(), line.isEmpty() ? 1 : 2);  // and the completion line
        if (!line.isEmpty()) {
            QCOMPARE(added.first(), line);
        }
        QLineEdit* box =
            member == "final_text" ? w->ui->lineEdit_final_text : w->ui->lineEdit_Countdown_text;
        QCOMPARE(box->text().size(), std::min(length, 32767));
    }

    void show_switch_pairs_tick_the_boxes_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("time_ticked");
        QTest::addColumn<bool>("text_ticked");
        QTest::newRow("clock") << "on"
                               << "off" << true << false;
        QTest::newRow("text") << "off"
                              << "on" << false << true;
        QTest::newRow("both on: the text switch decides") << "on"
                                                          << "on" << false << true;
        QTest::newRow("both off: the text switch decides") << "off"
                                                           << "off" << true << false;
    }

    void show_switch_pairs_tick_the_boxes() {
        QFETCH(QString, time);
        QFETCH(QString, text);
        QFETCH(bool, time_ticked);
        QFETCH(bool, text_ticked);
        QVERIFY(write_file(w->config_file, "{\"checkBox_show_time_status\": \"" + time.toUtf8() +
                                               "\", \"checkBox_show_text_status\": \"" +
                                               text.toUtf8() + "\"}"));
        f->clock->open();
        w->load_config();
        QCOMPARE(w->ui->checkBox_show_time->isChecked(), time_ticked);
        QCOMPARE(w->ui->checkBox_show_text->isChecked(), text_ticked);
        // The fields keep what the file says.
        QCOMPARE(w->checkbox_show_time_status, time);
        QCOMPARE(w->checkbox_show_text_status, text);
    }

    void outline_off_brings_its_controls_into_line() {
        QTest::mouseClick(w->ui->checkBox_Stroke, Qt::LeftButton);
        w->ui->checkBox_Stroke->setChecked(true);
        w->ui->spinBox_Stroke->setEnabled(true);
        w->ui->pushButton_Stroke->setEnabled(true);
        w->ui->checkBox_merge->setChecked(true);
        w->ui->checkBox_remove_background->setChecked(true);
        QVERIFY(write_file(w->config_file, R"({"open_stroke": "off", "stroke_width": 3})"));
        f->clock->open();
        w->load_config();
        QVERIFY(!w->ui->checkBox_Stroke->isChecked());
        QVERIFY(!w->ui->spinBox_Stroke->isEnabled());
        QVERIFY(!w->ui->pushButton_Stroke->isEnabled());
        QCOMPARE(w->ui->spinBox_Stroke->value(), 3);
        QCOMPARE(w->stroke_width, 3);
        QVERIFY(!w->ui->checkBox_merge->isChecked());
        QVERIFY(!w->ui->checkBox_remove_background->isChecked());
    }

    void a_load_stops_the_output_at_the_same_resolution() {
        QVERIFY(output_running(*w));
        QVERIFY(write_file(w->config_file, R"({"resolution": [1280, 720], "time1": 5})"));
        f->clock->open();
        w->load_config();
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QVERIFY(!w->camera_is_running);
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("off"));
        QCOMPARE(w->default_image_play, QString("off"));
    }

    void a_load_with_another_resolution_plays_the_default_picture() {
        const int workers = f->workers_made;
        QVERIFY(write_file(w->config_file, R"({"resolution": [1920, 1080], "time1": 5})"));
        f->clock->open();
        w->load_config();
        QCOMPARE(w->ui->comboBox_resolution->currentText(), QString("1920x1080"));
        QCOMPARE(w->resolution, QSize(1920, 1080));
        // A new worker, on the default picture, at the new size.
        QCOMPARE(f->workers_made, workers + 1);
        QCOMPARE(w->default_image_play, QString("on"));
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("on"));
        // The worker resizes the default picture before it opens, which a sanitised build
        // makes slow.
        QVERIFY(
            QTest::qWaitFor([&] { return f->camera->opened_size() == QSize(1920, 1080); }, 20000));
        QCOMPARE(last_status_line(*w), "配置加载完成：" + w->config_file);
    }

    void the_capture_frame_size_is_selected_when_offered_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("offered") << QSize(1920, 1080) << "1920x1080";
        QTest::newRow("not offered: the list stays") << QSize(641, 479) << "1280x720";
    }

    void the_capture_frame_size_is_selected_when_offered() {
        QFETCH(QSize, stored);
        QFETCH(QString, shown);
        // The frame sizes a device offers.
        QComboBox* sizes = w->ui->comboBox_dev_resolution;
        sizes->clear();
        sizes->addItem("1280x720", QSize(1280, 720));
        sizes->addItem("1920x1080", QSize(1920, 1080));
        QVERIFY(write_file(w->config_file, "{\"resolution_dev\": [" +
                                               QByteArray::number(stored.width()) + ", " +
                                               QByteArray::number(stored.height()) + "]}"));
        f->clock->open();
        w->load_config();
        QCOMPARE(w->ui->comboBox_dev_resolution->currentText(), shown);
        QCOMPARE(w->resolution_dev, stored);
    }

    void refused_files_change_nothing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("time1 = 5") << "不是 JSON 文本";
        QTest::newRow("empty") << QByteArray() << "不是 JSON 文本";
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]") << "顶层不是对象";
        QTest::newRow("null colour") << QByteArray(R"({"time1": 5, "end_color_array": null})")
                                     << "成员 end_color_array 的类型不对";
        QTest::newRow("wrong type, after good members")
            << QByteArray(R"({"image_path": "/x.png", "time1": "5"})") << "成员 time1 的类型不对";
        QTest::newRow("out of range") << QByteArray(R"({"stroke_color_array": [0, 300, 0]})")
                                      << "成员 stroke_color_array 的值超出范围";
        QTest::newRow("unknown resolution")
            << QByteArray(R"({"resolution": [1000, 1000]})") << "成员 resolution 的值超出范围";
        QTest::newRow("switch") << QByteArray(R"({"open_merge": "yes"})")
                                << "成员 open_merge 的值超出范围";
        QTest::newRow("countdown font size past its bound")
            << QByteArray(R"({"time_text_font_size": 20000})")
            << "成员 time_text_font_size 的值超出范围";
        QTest::newRow("reminder font size past its bound")
            << QByteArray(R"({"explanation_font_size": 1000000})")
            << "成员 explanation_font_size 的值超出范围";
        QTest::newRow("capture factor past its bound")
            << QByteArray(R"({"open_merge": "on", "video_device_image_size": 1e9})")
            << "成员 video_device_image_size 的值超出范围";
    }

    void refused_files_change_nothing() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        QVERIFY(write_file(w->config_file, text));
        load_is_refused(reason);
    }

    // The file itself, when it is not a regular file of at most 4 MiB: a pipe no longer holds
    // the window in open(), a link to a device is not read without end.
    void a_file_that_is_no_regular_file_changes_nothing_data() {
        QTest::addColumn<QString>("kind");
        add_refused_path_rows();
    }
    void a_file_that_is_no_regular_file_changes_nothing() {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(w->config_path));
        QVERIFY(lay_refused_path(kind, w->config_file, kLargestConfigFileBytes));
        load_is_refused(
            refused_path_reason(kind, true, QString::number(kLargestConfigFileBytes >> 20)));
    }

    // The font that a file names is opened before anything changes; one that does not open
    // refuses the whole file, naming the member, the file and the reason.
    void a_font_that_does_not_open_changes_nothing_data() {
        QTest::addColumn<QString>("kind");  // a refused path's kind, or what else lies there
        QTest::addColumn<QString>("reason");
        for (const QString& kind : refused_path_kinds()) {
            QTest::newRow(qPrintable(kind)) << kind << refused_path_reason(kind, true, "256");
        }
        QTest::newRow("missing") << "missing"
                                 << "文件不存在";
        QTest::newRow("not a font") << "text"
                                    << "FreeType cannot open it (error 2)";
        QTest::newRow("a picture") << "picture"
                                   << "FreeType cannot open it (error 2)";
        QTest::newRow("a font without the countdown's characters")
            << "symbols"
            << "缺少计时所需字符的字形：“0”、“1”、“2”、“3”、“4”、“5”、“6”、“7”、“8”、“9”、“:”";
    }
    void a_font_that_does_not_open_changes_nothing() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = named_file(kind, kLargestFontFileBytes);
        QVERIFY(!path.isEmpty());
        // Every other member valid and different from what the window holds.
        QVERIFY(write_file(w->config_file, "{\"font_file\": \"" + path.toUtf8() +
                                               "\", \"time1\": 61, \"num_colors\": 9}"));
        load_is_refused("成员 font_file 的字体无法打开：" + path + "，" + reason);
    }

    // The picture that a file names is read before anything changes, so that no kind of file
    // holds the window; one that does not open is reported as a chosen one is, and the rest of the
    // file loads, leaving no picture to start with.
    void a_picture_that_does_not_open_is_reported_and_the_rest_loads_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        for (const QString& kind : refused_path_kinds()) {
            QTest::newRow(qPrintable(kind)) << kind << refused_path_reason(kind, true, "1024");
        }
        QTest::newRow("missing") << "missing"
                                 << "文件不存在";
        QTest::newRow("not a picture") << "text"
                                       << "Unsupported image format";
    }
    void a_picture_that_does_not_open_is_reported_and_the_rest_loads() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        f->clock->open();  // the load stops the running worker, which must be free to end
        f->dialog_answers << write_picture(f->home, "bg.png", QSize(64, 36), QColor(1, 2, 3));
        w->select_image();
        const qint64 picture_in_use = w->pixmap.cacheKey();
        QVERIFY(picture_in_use != 0);
        const QString path = named_file(kind, kLargestPictureFileBytes);
        QVERIFY(!path.isEmpty());
        QVERIFY(write_file(w->config_file, "{\"image_path\": \"" + path.toUtf8() +
                                               "\", \"time1\": 61, \"num_colors\": 9}"));
        const QString lines_before = status_text(*w);

        QTest::mouseClick(w->ui->pushButton_load_config, Qt::LeftButton);
        QCOMPARE(w->time1, qint64(61));
        QCOMPARE(w->num_colors, 9);
        QCOMPARE(w->image_path, std::optional<QString>(path));
        QCOMPARE(w->pixmap.cacheKey(), picture_in_use);
        const QString added = status_text(*w).mid(lines_before.size());
        // The path as written, "/" separators and all.
        QVERIFY2(added.contains("\n图像打开失败：" + path + "（" + reason + "）\n"),
                 qPrintable(added));
        QVERIFY2(added.endsWith("\n配置加载完成：" + w->config_file), qPrintable(added));

        // The picture still shown is the one a new frame size scales, in the preview as well.
        w->ui->comboBox_resolution->setCurrentText("540x960");
        QCOMPARE(w->resolution, QSize(540, 960));
        QCOMPARE(w->scaled_pixmap.size(), whole_pixels(*w->scene_preview_size));
    }

    // Numbers that JSON allows and Qt's reader refuses name their member.
    void an_out_of_range_number_names_its_member_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("1e999") << QByteArray(R"({"time1": 5, "time_text_item_pos": [1e999, 0]})")
                               << "成员 time_text_item_pos 的数值超出范围"
                               << "member time_text_item_pos: the number is out of range";
        QTest::newRow("1e-400") << QByteArray(R"({"video_device_image_size": 1e-400})")
                                << "成员 video_device_image_size 的数值超出范围"
                                << "member video_device_image_size: the number is out of range";
    }
    void an_out_of_range_number_names_its_member() {
        QFETCH(QByteArray, text);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QVERIFY(write_file(w->config_file, text));
        load_is_refused(chinese);
        w->language_qm = QStringLiteral("english.qm");
        w->load_config();
        QCOMPARE(last_status_line(*w), "Configuration file not loaded, nothing changed: " +
                                           w->config_file + " (" + english + ")");
    }

    void a_refusal_speaks_the_language_in_use() {
        w->language_qm = QStringLiteral("english.qm");
        QVERIFY(write_file(w->config_file, R"({"num_colors": 1})"));
        w->load_config();
        QCOMPARE(last_status_line(*w), "Configuration file not loaded, nothing changed: " +
                                           w->config_file + " (member num_colors is out of range)");
    }

    void a_missing_or_unreadable_file_changes_nothing() {
        const ConfigRecord before = w->config_record();
        w->load_config();
        QCOMPARE(last_status_line(*w), "没有配置文件：" + w->config_file);
        QVERIFY(QDir().mkpath(w->config_file));  // a directory: it exists but cannot be read
        w->load_config();
        QCOMPARE(last_status_line(*w),
                 "配置文件无法载入，设置未改变：" + w->config_file + "（是文件夹，不是普通文件）");
        QVERIFY(same_config(w->config_record(), before));
        QVERIFY(output_running(*w));
    }

    void clear_deletes_the_file_and_keeps_the_directory() {
        const QString lines_before = status_text(*w);
        w->clear_config();  // no file: nothing happens
        QCOMPARE(status_text(*w), lines_before);
        w->save_config();
        w->ui->textBrowser_status->setOpenExternalLinks(true);
        QTest::mouseClick(w->ui->pushButton_clear_config, Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(w->config_file));
        QVERIFY(QFileInfo(w->config_path).isDir());
        QVERIFY(!w->ui->textBrowser_status->openExternalLinks());
        QCOMPARE(last_status_line(*w), "配置文件已经删除：" + w->config_file);
        w->language_qm = QStringLiteral("english.qm");
        w->save_config();
        w->clear_config();
        QCOMPARE(last_status_line(*w),
                 "The configuration file has been deleted: " + w->config_file);
    }

    void a_clear_that_fails_says_so() {
        QVERIFY(QDir().mkpath(w->config_file + "/inside"));
        w->clear_config();
        QVERIFY(last_status_line(*w).startsWith("配置文件无法删除：" + w->config_file));
        QVERIFY(QFileInfo::exists(w->config_file));
    }

    // Seeded mutations of a saved file: each load either takes the whole file or changes
    // nothing, and never crashes.
    void mutated_files_load_fully_or_change_nothing() {
        // A small picture keeps each load cheap.
        set_unusual_fields(write_picture(f->home, "small.png", QSize(32, 18), QColor(200, 30, 30)));
        w->save_config();
        const QByteArray valid = read_file(w->config_file);
        QVERIFY(!valid.isEmpty());
        f->clock->open();

        QRandomGenerator random(1217);
        int loaded = 0;
        int refused = 0;
        const QList<QByteArray> others{"null", "0", "-1", "1.5", "\"on\"", "[]", "[1, 2]", "{}"};
        for (int i = 0; i < 600; ++i) {
            QByteArray text = valid;
            if (i % 3 == 0) {
                text.truncate(random.bounded(static_cast<int>(valid.size())));
            } else if (i % 3 == 1) {
                const auto at = random.bounded(static_cast<int>(text.size()));
                text[at] = static_cast<char>(text[at] ^ (1 << random.bounded(8)));
            } else {
                // One member's value swapped for a value of another type.
                const QString key = config_member_keys().at(random.bounded(29));
                QJsonObject object = QJsonDocument::fromJson(valid).object();
                object.remove(key);
                text = QJsonDocument(object).toJson();
                text.insert(text.indexOf('{') + 1,
                            "\"" + key.toUtf8() + "\": " + others.at(random.bounded(8)) + ",");
            }
            QVERIFY(write_file(w->config_file, text));
            const ConfigRecord before = w->config_record();
            const auto expected =
                read_config_record(text, config_fallbacks(default_font_file(f->run_directory)));
            // A mutated font path names a file that does not open.
            const auto* record = std::get_if<ConfigRecord>(&expected);
            const bool font_opens = record && font_file_problem(record->font_file).empty();
            const qsizetype status_before = status_text(*w).size();
            w->load_config();
            // What this load appended, read as a whole: a mutated path may hold a line break.
            const QString added = status_text(*w).mid(status_before);
            if (!font_opens) {
                ++refused;
                QVERIFY2(same_config(w->config_record(), before), text.constData());
                QVERIFY2(added.startsWith("\n配置文件无法载入，设置未改变：") ||
                             added.startsWith("配置文件无法载入，设置未改变："),
                         qPrintable(added));
            } else {
                ++loaded;
                QVERIFY2(added.endsWith("配置加载完成：" + w->config_file), qPrintable(added));
                QCOMPARE(w->font_file, std::get<ConfigRecord>(expected).font_file);
                QCOMPARE(w->num_colors, std::get<ConfigRecord>(expected).num_colors);
            }
        }
        QVERIFY(loaded > 0 && refused > 0);
    }
};

QTEST_MAIN(TestMyWidgetConfig)
#include "tst_my_widget_config.moc"
