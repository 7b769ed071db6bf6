// The capture road in the window: the device scan and the two lists, capture start, restart
// and stop, background removal, the capture view, the merged picture and the hand-over of the
// capture picture to the output worker.
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include "core/scene_sizing.h"
#include "ui/movablepixmapItem.h"
#include "window_fixture.h"
#include "workers/camera_onnx_processing.h"

using namespace lumora;

namespace {

// Qt Test cases that build a MyWidget through a fresh WindowFixture per case and check its capture
// handling against what the fixture supplies: the devices a scan reports, the probe indexes that
// open, scan failures, capture events and the output clock. The scan, capture and output run apart
// from the test and report back later, so cases either wait, with a 20-second limit, for a
// launched window whose scan and first output frame are done, or call the window's report slot
// video_capture_device_status_change directly. Checks then read widget state, the items of
// scene_dev and scene_preview picked by their z value, and the settings held by the output worker
// virtual_cam. The helpers above the class build a VideoInput whose path is "/dev/" plus its name,
// list combo texts, filter scene items by layer and make uniformly filled frames.
VideoInput camera(const QString& name, QList<QSize> sizes) {
    return {QByteArray("/dev/") + name.toUtf8(), name, QStringLiteral("FrontFace"),
            std::move(sizes), std::nullopt};
}

// Texts come back in index order, so comparisons also check the order the window added entries in;
// an empty combo gives an empty list.
QStringList item_texts(const QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts << list->itemText(i);
    }
    return texts;
}

// The z test is an exact floating compare, which holds here because each layer the tests ask for
// is a whole number.
QList<QGraphicsItem*> items_at_layer(QGraphicsScene* scene, qreal z) {
    QList<QGraphicsItem*> found;
    const auto items = scene->items();
    for (QGraphicsItem* item : items) {
        if (item->zValue() == z) {
            found << item;
        }
    }
    return found;
}

// Every pixel gets the same colour, so two frames made here compare equal exactly when size and
// colour match.
QImage frame_of(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

}  // namespace

// The fixture f is made anew in init and dropped in cleanup, so devices, probe indexes and logs
// never carry over between cases.
class TestMyWidgetCapture : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;

    // A launched window whose first scan found `devices` (probe indexes 2 and 4 open when
    // there are two) and whose output worker has sent its first frame.
    MyWidget* launched(QList<VideoInput> devices) {
        // The devices must be set before make_window, because the launch scan reads them.
        f->devices = std::move(devices);
        // Only the two-device case gets probe indexes; with one or no device the fixture keeps its
        // own setting, so tests that check index 2 or 4 all use two_cameras.
        if (f->devices.size() == 2) {
            f->opening_indexes = {2, 4};
        }
        MyWidget* w = f->make_window();
        // Returns nullptr when either wait times out, so every caller's QVERIFY(w) fails the case
        // instead of dereferencing a window that is not ready.
        if (!f->wait_for_first_frame() || !scan_done(w)) {
            return nullptr;
        }
        return w;
    }

    static bool scan_done(MyWidget* w) {
        // The rescan button is greyed during a scan and enabled by its report, as the launch test
        // checks, so its enabled state marks the report as handled.
        return QTest::qWaitFor([w] { return w->ui->pushButton_get_dev_list->isEnabled(); }, 20000);
    }

    static bool capturing(MyWidget* w) {
        // The flag is an optional bool; the comparison is true only once it holds true, not while
        // it is empty or false.
        return QTest::qWaitFor([w] { return w->video_capture_device_is_running == true; }, 20000);
    }

    // The sizes are not sorted, so a list that keeps the reported order shows 640x480 before
    // 1920x1080.
    static QList<VideoInput> two_cameras() {
        return {camera("front", {QSize(640, 480), QSize(1920, 1080)}),
                camera("side", {QSize(800, 600), QSize(320, 240)})};
    }

private slots:
    // QtTest calls init and cleanup around each test function, including each data row.
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    // ---- Scan and selection ------------------------------------------------------------------

    void the_launch_scan_keeps_its_controls_grey_until_the_report_data() {
        // Each row gives the translation file and the two status lines expected in that language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("scanning");
        QTest::addColumn<QString>("complete");
        QTest::newRow("Chinese") << "chinese.qm"
                                 << "正在扫描当前系统可用视频采集设备，请稍后..."
                                 << "视频采集设备扫描完成";
        QTest::newRow("English")
            << "english.qm"
            << "Scanning for available video capture devices on the current system, please "
               "wait..."
            << "Video capture device scanning complete.";
    }
    void the_launch_scan_keeps_its_controls_grey_until_the_report() {
        QFETCH(QString, language);
        QFETCH(QString, scanning);
        QFETCH(QString, complete);
        f->devices = two_cameras();
        // The language is set before init_ui is called here, so the status lines come out in that
        // language; scans_made of 1 shows init_ui started exactly one scan.
        MyWidget* w = f->make_window(false);
        w->language_qm = language;
        w->init_ui();
        QCOMPARE(f->scans_made, 1);
        // Right after init_ui no event has been handled, so the scan's report cannot have arrived
        // and all three controls must be grey.
        for (QWidget* control : {static_cast<QWidget*>(w->ui->pushButton_get_dev_list),
                                 static_cast<QWidget*>(w->ui->comboBox_dev),
                                 static_cast<QWidget*>(w->ui->pushButton_start_dev)}) {
            QVERIFY(!control->isEnabled());
            QCOMPARE(control->styleSheet(), QStringLiteral("color: gray;font-size: 15px"));
        }
        // A count of one checks that the scanning line is written once, not once per control or
        // per device.
        QCOMPARE(status_text(*w).count(scanning), 1);
        QVERIFY(!status_text(*w).contains(complete));

        // scan_done spins the event loop until the report re-enables the controls, after which the
        // last status line is the completion text.
        QVERIFY(scan_done(w));
        QVERIFY(status_text(*w).endsWith(complete));
        for (QWidget* control : {static_cast<QWidget*>(w->ui->pushButton_get_dev_list),
                                 static_cast<QWidget*>(w->ui->comboBox_dev),
                                 static_cast<QWidget*>(w->ui->pushButton_start_dev)}) {
            QVERIFY(control->isEnabled());
            QCOMPARE(control->styleSheet(), QStringLiteral("color: black;font-size: 15px"));
        }
        // By the time the report is handled the scan thread has finished, not merely stopped
        // working.
        QVERIFY(w->worker_thread_devices_list->isFinished());
    }

    void two_devices_select_the_first_then_the_second_on_choice() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        QCOMPARE(item_texts(w->ui->comboBox_dev), QStringList({"front", "side"}));
        // Item data holds the probe index, not the list position: "side" sits at position 1 but
        // carries 4.
        QCOMPARE(w->ui->comboBox_dev->itemData(1).toInt(), 4);
        // The first entry is selected on load, so video_device takes its index 2 and the size list
        // is filled from its sizes.
        QCOMPARE(w->video_device, 2);
        QCOMPARE(item_texts(w->ui->comboBox_dev_resolution), QStringList({"640x480", "1920x1080"}));
        QCOMPARE(w->resolution_dev, QSize(640, 480));

        // Choosing another device refills the size list and selects its first size, 800x600,
        // before any user pick.
        w->ui->comboBox_dev->setCurrentIndex(1);
        QCOMPARE(w->video_device, 4);
        QCOMPARE(item_texts(w->ui->comboBox_dev_resolution), QStringList({"800x600", "320x240"}));
        QCOMPARE(w->ui->comboBox_dev_resolution->currentIndex(), 0);
        QCOMPARE(w->resolution_dev, QSize(800, 600));

        w->ui->comboBox_dev_resolution->setCurrentIndex(1);
        QCOMPARE(w->resolution_dev, QSize(320, 240));

        // A second scan replaces the entries instead of adding to them.
        w->ui->pushButton_get_dev_list->click();
        QVERIFY(scan_done(w));
        QCOMPARE(item_texts(w->ui->comboBox_dev), QStringList({"front", "side"}));
        QCOMPARE(w->video_device, 2);
    }

    void a_size_that_repeats_is_listed_once() {
        // Four sizes with two distinct values are listed as two entries in first-seen order.
        MyWidget* w = launched({camera(
            "cam", {QSize(1280, 720), QSize(640, 480), QSize(1280, 720), QSize(640, 480)})});
        QVERIFY(w);
        QCOMPARE(item_texts(w->ui->comboBox_dev_resolution), QStringList({"1280x720", "640x480"}));
    }

    void no_device_leaves_both_lists_empty_and_the_settings_as_they_were() {
        MyWidget* w = launched({});
        QVERIFY(w);
        QCOMPARE(w->ui->comboBox_dev->count(), 0);
        QCOMPARE(w->ui->comboBox_dev_resolution->count(), 0);
        // With nothing found, video_device and resolution_dev keep their starting values 0 and
        // 1280x720, and Start stays usable.
        QCOMPARE(w->video_device, 0);
        QCOMPARE(w->resolution_dev, QSize(1280, 720));
        QVERIFY(w->ui->pushButton_start_dev->isEnabled());

        // Start with no device only writes the two status lines; no capture thread is made.
        w->ui->pushButton_start_dev->click();
        QVERIFY(status_text(*w).endsWith(
            QStringLiteral("正在启动视频采集设备，请稍后...\n没有发现可用的视频采集设备")));
        QVERIFY(!w->worker_thread_device_startup);

        // A rescan that now finds nothing empties lists that held entries.
        f->devices = two_cameras();
        f->opening_indexes = {2, 4};
        w->ui->pushButton_get_dev_list->click();
        QVERIFY(scan_done(w));
        f->devices.clear();
        w->ui->pushButton_get_dev_list->click();
        QVERIFY(scan_done(w));
        QCOMPARE(w->ui->comboBox_dev->count(), 0);
        QCOMPARE(w->ui->comboBox_dev_resolution->count(), 0);
        QCOMPARE(w->video_device, 2);
        QCOMPARE(w->resolution_dev, QSize(640, 480));
    }

    void before_the_first_report_a_form_size_changes_nothing() {
        f->devices = two_cameras();
        // make_window returns before the event loop runs, so the launch scan's report is still
        // pending here.
        MyWidget* w = f->make_window();  // the scan's report is not yet handled
        // The combo text changes, but resolution_dev keeps its default, since size changes are
        // only taken up after the first report.
        w->ui->comboBox_dev_resolution->setCurrentText(QStringLiteral("1920x1080"));
        QCOMPARE(w->ui->comboBox_dev_resolution->currentText(), QStringLiteral("1920x1080"));
        QCOMPARE(w->resolution_dev, QSize(1280, 720));
    }

    void a_failed_scan_reports_and_gives_the_controls_back() {
        // Set before launch so the launch scan itself fails; the status then holds the failure
        // reason followed by the completion line, and the device list stays empty although the
        // fixture has a camera.
        f->scan_fails = true;
        MyWidget* w = launched({camera("cam", {QSize(640, 480)})});
        QVERIFY(w);
        QVERIFY(status_text(*w).contains(
            QStringLiteral("视频采集设备扫描失败：no multimedia back-end\n视频采集设备扫描完成")));
        QCOMPARE(w->ui->comboBox_dev->count(), 0);
        QVERIFY(w->ui->pushButton_get_dev_list->isEnabled());
        QVERIFY(w->ui->comboBox_dev->isEnabled());
        QVERIFY(w->ui->pushButton_start_dev->isEnabled());
    }

    void a_device_without_sizes_keeps_the_size_and_is_captured_at_its_own() {
        // A device with no sizes gives an empty size list and leaves resolution_dev at 1280x720.
        MyWidget* w = launched({camera("bare", {})});
        QVERIFY(w);
        QCOMPARE(w->ui->comboBox_dev_resolution->count(), 0);
        QCOMPARE(w->resolution_dev, QSize(1280, 720));
        w->ui->pushButton_start_dev->click();
        QVERIFY(capturing(w));
        // The worker gets an invalid QSize, and the log shows an open with no "ask" event, so no
        // size is requested from the device.
        QCOMPARE(w->video_capture_device->settings().resolution_dev, QSize());
        QVERIFY(f->capture_log.events().contains(QStringLiteral("open 0")));
        QVERIFY(!f->capture_log.events().join(' ').contains(QStringLiteral("ask")));
    }

    void select_video_resolution_picks_by_size_key() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        // Selection matches by size; an unknown size such as 1024x768 leaves both the combo and
        // resolution_dev on the last match.
        w->select_video_resolution(QSize(1920, 1080));
        QCOMPARE(w->ui->comboBox_dev_resolution->currentText(), QStringLiteral("1920x1080"));
        QCOMPARE(w->resolution_dev, QSize(1920, 1080));
        w->select_video_resolution(QSize(1024, 768));
        QCOMPARE(w->ui->comboBox_dev_resolution->currentText(), QStringLiteral("1920x1080"));
        QCOMPARE(w->resolution_dev, QSize(1920, 1080));
    }

    // The form's texts set anew relabel the first four items; restoring puts back the labels
    // that the item data say, so that picking by label picks the right pair.
    void labels_are_restored_from_the_item_data() {
        // Five sizes so that the form's four relabelled items are all covered and one more stays
        // untouched.
        MyWidget* w = launched({camera("cam", {QSize(640, 480), QSize(320, 240), QSize(800, 600),
                                               QSize(1024, 768), QSize(1280, 960)})});
        QVERIFY(w);
        // retranslateUi puts the form's own texts back on the first items, so item 0 reads 960x540
        // while its data still says 640x480.
        w->ui->retranslateUi(w);
        QCOMPARE(w->ui->comboBox_dev_resolution->itemText(0), QStringLiteral("960x540"));
        // Restoring rewrites each label from its item data, giving the scan's five labels in order
        // again.
        w->restore_dev_resolution_labels();
        QCOMPARE(item_texts(w->ui->comboBox_dev_resolution),
                 QStringList({"640x480", "320x240", "800x600", "1024x768", "1280x960"}));
        // Selection after the restore lands on the item whose label and data both say 800x600.
        w->select_video_resolution(QSize(800, 600));
        QCOMPARE(w->resolution_dev, QSize(800, 600));
    }

    // ---- Capture start, restart and stop ----------------------------------------------------

    void start_makes_one_worker_and_frames_show_in_the_capture_view() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        w->ui->pushButton_start_dev->click();
        // Right after the click only the starting line is written; the capture's own report comes
        // later.
        QVERIFY(status_text(*w).endsWith(QStringLiteral("正在启动视频采集设备，请稍后...")));
        QVERIFY(capturing(w));
        QCOMPARE(w->video_capture_is_running, std::optional<bool>(true));
        // The first two capture events are opening the selected device's index 2, then asking for
        // the first listed size.
        QCOMPARE(f->capture_log.events().mid(0, 2), QStringList({"open 2", "ask 640x480"}));
        const auto items = w->scene_dev->items();
        // The capture view holds exactly one item, the frame on layer 1000.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first()->zValue(), 1000.0);
        auto* frame = static_cast<QGraphicsPixmapItem*>(items.first());
        // The frame is scaled to the capture scene's size rounded to whole pixels, and the scene
        // rectangle matches that size.
        QCOMPARE(frame->pixmap().size(), whole_pixels(*w->scene_dev_size));
        QCOMPARE(w->scene_dev->sceneRect(), QRectF(QPointF(0, 0), *w->scene_dev_size));
    }

    void start_while_capturing_begins_a_new_pass_on_the_same_thread() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        w->start_device();
        QVERIFY(capturing(w));
        // The thread and worker pointers are kept to check by identity that the restart reuses
        // them.
        QThread* thread = w->worker_thread_device_startup.get();
        CameraProcessing* worker = w->video_capture_device.get();

        w->ui->comboBox_dev->setCurrentIndex(1);
        w->ui->comboBox_dev_resolution->setCurrentIndex(1);
        w->ui->pushButton_start_dev->click();
        // The restart happens off the test's thread, so the test waits for the open of index 4
        // before checking.
        QVERIFY(QTest::qWaitFor(
            [&] { return f->capture_log.events().contains(QStringLiteral("open 4")); }, 20000));
        QVERIFY(capturing(w));
        QCOMPARE(w->worker_thread_device_startup.get(), thread);
        QCOMPARE(w->video_capture_device.get(), worker);
        QVERIFY(thread->isRunning());
        const QStringList events = f->capture_log.events();
        // The events from "open 4" on show the new pass asking for the newly chosen 320x240.
        QCOMPARE(events.mid(events.indexOf("open 4"), 2), QStringList({"open 4", "ask 320x240"}));
    }

    void stop_ends_the_thread_and_the_end_reports_clear_the_view() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        w->start_device();
        QVERIFY(capturing(w));
        // The thread has finished when the click returns, so stopping waits for it.
        w->ui->pushButton_stop_dev->click();
        QVERIFY(w->worker_thread_device_startup->isFinished());
        // The end reports are only delivered by the event loop, so both flags read false and the
        // view is cleared after this call.
        QCoreApplication::processEvents();
        QCOMPARE(w->video_capture_is_running, std::optional<bool>(false));
        QCOMPARE(w->video_capture_device_is_running, std::optional<bool>(false));
        QVERIFY(w->scene_dev->items().isEmpty());

        // Stop again does nothing; Start makes a new thread.
        QThread* old_thread = w->worker_thread_device_startup.get();
        // A second stop on a finished thread changes nothing; the following start must make a new
        // thread.
        w->stop_device();
        w->start_device();
        QVERIFY(w->worker_thread_device_startup.get() != old_thread);
        QVERIFY(capturing(w));
    }

    void a_scan_stops_a_running_capture_before_the_controls_turn_grey() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        w->start_device();
        QVERIFY(capturing(w));
        // The scan click stops the capture at once: the thread has finished and Start is grey
        // before any event is handled.
        w->ui->pushButton_get_dev_list->click();
        QVERIFY(w->worker_thread_device_startup->isFinished());
        QVERIFY(!w->ui->pushButton_start_dev->isEnabled());
        QVERIFY(scan_done(w));
        // After the scan the capture flag is false and the capture view is empty.
        QCOMPARE(w->video_capture_is_running, std::optional<bool>(false));
        QVERIFY(w->scene_dev->items().isEmpty());
    }

    // Start pressed again before the first report: the first thread is stopped and waited for,
    // and its late reports change nothing.
    void start_before_the_first_report_replaces_the_worker_safely() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        w->start_device();
        // QPointer clears itself when the QThread object is deleted, which is how the test sees
        // the first thread destroyed.
        QPointer<QThread> first = w->worker_thread_device_startup.get();
        w->start_device();        // no report handled in between
        QVERIFY(first.isNull());  // destroyed, which Qt allows only for a finished thread
        QVERIFY(capturing(w));
        QVERIFY(w->worker_thread_device_startup->isRunning());
        QCOMPARE(w->video_capture_is_running, std::optional<bool>(true));
    }

    void a_device_that_does_not_open_leaves_the_window_ready_for_a_fresh_start() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        // The rectangle lets the test see that the failure report empties the capture view.
        w->scene_dev->addRect(0, 0, 5, 5);  // stands for a frame of an earlier capture
        // With this failing open set, the start below cannot open the device.
        f->capture->failing_opens = {1};
        w->start_device();
        // The failure arrives as a report, so the test waits for the capture flag to turn false.
        QVERIFY(QTest::qWaitFor([&] { return w->video_capture_is_running == false; }, 20000));
        QCOMPARE(w->video_capture_device_is_running, std::optional<bool>(false));
        QVERIFY(w->scene_dev->items().isEmpty());
        QVERIFY(status_text(*w).endsWith(QStringLiteral(
            "视频采集设备出错：Fail to open camera。请检查设备已连接且未被其他程序占用，"
            "然后按“启动”重试。")));
        // QTRY_VERIFY because the thread may finish after its failure report was handled.
        QTRY_VERIFY(w->worker_thread_device_startup->isFinished());

        QThread* failed_thread = w->worker_thread_device_startup.get();
        // A new start after the failure makes a new thread rather than reusing the failed one.
        w->start_device();
        QVERIFY(w->worker_thread_device_startup.get() != failed_thread);
        QVERIFY(capturing(w));
    }

    void background_removal_reaches_a_capturing_worker_only() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        // Without a model file the box is disabled; the switch itself is what is tested here.
        w->ui->checkBox_remove_background->setEnabled(true);
        // Switching before any capture only sets open_pphumanseg; there is no worker to pass it
        // to.
        w->ui->checkBox_remove_background->click();
        QCOMPARE(w->open_pphumanseg, QStringLiteral("on"));
        QVERIFY(!w->video_capture_device);

        // Turned off again before starting, so the worker starts with "off" and the click during
        // capture shows the switch reaching the running worker.
        w->ui->checkBox_remove_background->click();
        w->start_device();
        QVERIFY(capturing(w));
        QCOMPARE(w->video_capture_device->settings().open_pphumanseg, QStringLiteral("off"));
        w->ui->checkBox_remove_background->click();
        QCOMPARE(w->video_capture_device->settings().open_pphumanseg, QStringLiteral("on"));
    }

    // ---- Capture reports, the merged picture and the hand-over ------------------------------

    void each_report_reaches_the_views_and_the_output_data() {
        QTest::addColumn<bool>("device_running");
        QTest::addColumn<bool>("merge");
        QTest::addColumn<bool>("output_running");
        QTest::addColumn<int>("capture_items");
        QTest::addColumn<int>("merged_items");
        QTest::addColumn<QString>("worker_picture");  // "frame", "null", "untouched"
        // Two merge values by two output values by two reports give eight rows. A frame report
        // shows one capture item; the merged layer has one item whenever merge is on, even at a
        // pass end; with output off the worker keeps its sentinel, otherwise it gets the frame
        // only for a merged frame and a null picture in every other case.
        for (const bool merge : {true, false}) {
            for (const bool output : {true, false}) {
                const QString tag = QStringLiteral("merge %1, output %2")
                                        .arg(merge ? "on" : "off", output ? "on" : "off");
                const QString untouched = QStringLiteral("untouched");
                QTest::newRow(qPrintable("frame, " + tag))
                    << true << merge << output << 1 << (merge ? 1 : 0)
                    << (output ? (merge ? "frame" : "null") : untouched);
                QTest::newRow(qPrintable("pass end, " + tag))
                    << false << merge << output << 0 << (merge ? 1 : 0)
                    << (output ? "null" : untouched);
            }
        }
    }
    void each_report_reaches_the_views_and_the_output() {
        QFETCH(bool, device_running);
        QFETCH(bool, merge);
        QFETCH(bool, output_running);
        QFETCH(int, capture_items);
        QFETCH(int, merged_items);
        QFETCH(QString, worker_picture);
        // No devices, so no real capture runs and the only report is the one this case calls.
        MyWidget* w = launched({});
        QVERIFY(w);
        // A small red sentinel in the worker's settings shows whether the report touched the
        // picture at all.
        const QImage sentinel = frame_of(QSize(4, 4), Qt::red);
        CameraStartSettings s = w->virtual_cam->settings();
        s.video_qimage = sentinel;
        w->virtual_cam->set_settings(s);
        w->open_merge = merge ? "on" : "off";
        w->camera_is_running = output_running;
        // Size 0.5 and position (0.25, 0.5) are set so the "frame" rows can check they are copied
        // into the worker's composition.
        w->video_device_image_size = 0.5;
        w->video_device_pos_percentage = QPointF(0.25, 0.5);

        const QImage frame = frame_of(QSize(64, 36), Qt::green);
        // The first argument is the capture state and the second the device state; a pass end
        // sends a null image.
        w->video_capture_device_status_change(true, device_running,
                                              device_running ? frame : QImage());
        // The capture flag follows the first argument, which is true in every row.
        QCOMPARE(w->video_capture_is_running, std::optional<bool>(true));
        QCOMPARE(w->video_capture_device_is_running, std::optional<bool>(device_running));
        QCOMPARE(w->scene_dev->items().size(), capture_items);
        QCOMPARE(items_at_layer(w->scene_preview, 900).size(), merged_items);

        const CameraStartSettings after = w->virtual_cam->settings();
        if (worker_picture == "frame") {
            QCOMPARE(after.video_qimage, frame);
            QCOMPARE(after.composition.video_device_image_size, 0.5);
            QCOMPARE(after.composition.video_device_pos_percentage, QPointF(0.25, 0.5));
        } else if (worker_picture == "null") {
            QVERIFY(after.video_qimage.isNull());
        } else {
            QCOMPARE(after.video_qimage, sentinel);
        }
    }

    void the_merged_picture_has_the_output_size_and_place_in_preview_scale() {
        MyWidget* w = launched({});
        QVERIFY(w);
        // The merged item's position comes straight from video_device_item_pos.
        w->open_merge = "on";
        w->video_device_item_pos = QPointF(12, 34);
        w->video_capture_device_status_change(true, true, frame_of(QSize(640, 360), Qt::green));
        const auto merged = items_at_layer(w->scene_preview, 900);
        QCOMPARE(merged.size(), 1);
        auto* item = dynamic_cast<MovablePixmapItem*>(merged.first());
        QVERIFY(item);
        QCOMPARE(item->pos(), QPointF(12, 34));
        // The expected pixmap size is the frame size times percentage times 0.3, truncated; with a
        // percentage of (0.5, 0.5) a 640x360 frame would give 96x54.
        QCOMPARE(item->pixmap().size(), QSize(static_cast<int>(640 * w->percentage.x() * 0.3),
                                              static_cast<int>(360 * w->percentage.y() * 0.3)));
        // The item is movable, which is what lets the press, drag and release tests below work.
        QVERIFY(item->flags() & QGraphicsItem::ItemIsMovable);
    }

    // However large the factor, the preview scales only what it shows of the picture; the item
    // keeps the whole picture's corner as its position, so a drag reports what it did before.
    void the_merged_picture_is_made_only_where_the_preview_shows_it_data() {
        QTest::addColumn<double>("factor");
        QTest::addColumn<QPointF>("corner");
        // Factor 9 with corners past each edge, and 2560 with the corner far to the left.
        QTest::newRow("past the right and bottom") << 9.0 << QPointF(100.5, 40.0);
        QTest::newRow("from above and left") << 9.0 << QPointF(-50.5, -20.0);
        QTest::newRow("the largest factor") << 2560.0 << QPointF(-5000.0, 10.0);
    }
    void the_merged_picture_is_made_only_where_the_preview_shows_it() {
        QFETCH(double, factor);
        QFETCH(QPointF, corner);
        MyWidget* w = launched({});
        QVERIFY(w);
        w->open_merge = "on";
        w->video_device_image_size = factor;
        w->video_device_item_pos = corner;
        // Each pixel gets a colour from its coordinates, so a part copied from the wrong place
        // would not compare equal.
        QImage frame(160, 90, QImage::Format_RGBA8888);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                frame.setPixelColor(x, y, QColor(x, 2 * y, (x + y) % 256));
            }
        }
        w->video_capture_device_status_change(true, true, frame);
        const auto merged = items_at_layer(w->scene_preview, 900);
        QCOMPARE(merged.size(), 1);
        auto* item = dynamic_cast<MovablePixmapItem*>(merged.first());
        QVERIFY(item);
        QCOMPARE(item->pos(), corner);
        // The size the whole picture would have, computed the same way the window scales it.
        const QSize whole(static_cast<int>(160 * w->percentage.x() * factor),
                          static_cast<int>(90 * w->percentage.y() * factor));
        // What the view shows of the picture is drawn, and no more than a pixel around it.
        const QRectF shown = w->preview_area_shown();
        const QRectF picture(corner, QSizeF(whole));
        // The drawn area is the item position plus its offset, sized by the pixmap actually built.
        const QRectF drawn(corner + item->offset(), QSizeF(item->pixmap().size()));
        // The drawn pixmap covers everything of the picture that the view shows, and is at most
        // two pixels wider or taller than the view.
        QVERIFY(drawn.contains(shown.intersected(picture)));
        QVERIFY(drawn.width() <= shown.width() + 2 && drawn.height() <= shown.height() + 2);
        // Pixel comparison is made only for the small factors, where scaling the whole frame here
        // stays affordable; 2560 is checked by size and place only.
        if (factor < 10) {
            // The same pixels as the whole picture scaled, where it is drawn.
            const QRect part(item->offset().toPoint(), item->pixmap().size());
            // The drawn part equals the same rectangle cut out of the whole frame scaled to full
            // size.
            QCOMPARE(item->pixmap().toImage(),
                     QPixmap::fromImage(frame).scaled(whole).toImage().copy(part));
        }
    }

    void show_merge_keeps_one_merged_item_and_does_nothing_before_a_report() {
        MyWidget* w = launched({});
        QVERIFY(w);
        // With no report yet there is no frame to merge, so nothing is added.
        w->show_merge();
        QVERIFY(items_at_layer(w->scene_preview, 900).isEmpty());
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::green));
        // Repeated calls replace the merged item rather than adding another.
        w->show_merge();
        w->show_merge();
        QCOMPARE(items_at_layer(w->scene_preview, 900).size(), 1);
    }

    void a_held_picture_stays_while_the_output_gets_every_frame() {
        MyWidget* w = launched({});
        QVERIFY(w);
        w->open_merge = "on";
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::green));
        auto* held = dynamic_cast<MovablePixmapItem*>(items_at_layer(w->scene_preview, 900)[0]);
        QVERIFY(held);
        // cameraChanged(false) marks the press, after which is_updating_video is false.
        emit held->cameraChanged(false);  // pressed
        QVERIFY(!w->is_updating_video);

        const QImage next = frame_of(QSize(64, 36), Qt::blue);
        // While held, a report keeps the very same item in the preview, yet the output still gets
        // the new frame.
        w->video_capture_device_status_change(true, true, next);
        QCOMPARE(items_at_layer(w->scene_preview, 900), QList<QGraphicsItem*>{held});
        QCOMPARE(w->virtual_cam->settings().video_qimage, next);

        // The move and release are reported, so the next frame rebuilds the item at (50, 60) and
        // the output gets the window's position percentage.
        held->setPos(50, 60);
        emit held->positionChanged(held->pos());
        emit held->cameraChanged(true);  // released
        w->video_capture_device_status_change(true, true, next);
        const auto merged = items_at_layer(w->scene_preview, 900);
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.first()->pos(), QPointF(50, 60));
        QCOMPARE(w->virtual_cam->settings().composition.video_device_pos_percentage,
                 w->video_device_pos_percentage);
    }

    void a_rebuild_while_held_lets_the_merged_picture_come_back() {
        MyWidget* w = launched({});
        QVERIFY(w);
        w->open_merge = "on";
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::green));
        auto* held = dynamic_cast<MovablePixmapItem*>(items_at_layer(w->scene_preview, 900)[0]);
        emit held->cameraChanged(false);
        // show_images removes the held item, so the release that would re-enable updates never
        // comes; the next report must still draw the merged picture.
        w->show_images();  // the held item goes; its release never comes
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::blue));
        QCOMPARE(items_at_layer(w->scene_preview, 900).size(), 1);
    }

    void the_resolution_button_draws_the_merged_picture_again() {
        MyWidget* w = launched({});
        QVERIFY(w);
        w->open_merge = "on";
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::green));
        // show_images clears the merged layer, which the resolution button has to redraw from the
        // last frame.
        w->show_images();
        QVERIFY(items_at_layer(w->scene_preview, 900).isEmpty());
        f->clock->open();  // the output worker is stopped and waited for
        w->ui->pushButton_resolution->click();
        QCOMPARE(items_at_layer(w->scene_preview, 900).size(), 1);
    }

    void the_merge_box_switches_and_rebuilds_the_preview() {
        MyWidget* w = launched({});
        QVERIFY(w);
        // The box switches open_merge to "on", so the next report adds a merged item.
        w->ui->checkBox_merge->click();
        QCOMPARE(w->open_merge, QStringLiteral("on"));
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::green));
        QCOMPARE(items_at_layer(w->scene_preview, 900).size(), 1);

        w->ui->checkBox_merge->click();
        QCOMPARE(w->open_merge, QStringLiteral("off"));
        // Turning merge off removes the merged item and redraws layer 800 at once, but the output
        // keeps its picture until the next report sets it null.
        QVERIFY(items_at_layer(w->scene_preview, 900).isEmpty());    // at once
        QVERIFY(!items_at_layer(w->scene_preview, 800).isEmpty());   // the rest was drawn again
        QVERIFY(!w->virtual_cam->settings().video_qimage.isNull());  // until the next report
        w->video_capture_device_status_change(true, true, frame_of(QSize(64, 36), Qt::green));
        QVERIFY(w->virtual_cam->settings().video_qimage.isNull());
    }

    // A real capture worker merged into a running output: the worker composes the frames with
    // the capture picture, and the window never has more than one frame queued.
    void a_running_capture_reaches_the_output_frames() {
        MyWidget* w = launched(two_cameras());
        QVERIFY(w);
        // Merge is turned on before starting, so frames from the real worker are handed to the
        // output.
        w->ui->checkBox_merge->click();
        w->ui->pushButton_start_dev->click();
        QVERIFY(capturing(w));
        // The wait ends once the output holds a frame, which comes only through the capture
        // reports.
        QVERIFY(QTest::qWaitFor([&] { return !w->virtual_cam->settings().video_qimage.isNull(); },
                                20000));
        // The handed frame has the size the fixture's capture delivered, so it reaches the output
        // unscaled.
        QCOMPARE(w->virtual_cam->settings().video_qimage.size(), f->capture->delivered);
        QCOMPARE(items_at_layer(w->scene_preview, 900).size(), 1);
    }
};

// QTEST_MAIN builds the application and runs every private slot; the moc include is needed because
// the Q_OBJECT class is in this source file.
QTEST_MAIN(TestMyWidgetCapture)
#include "tst_my_widget_capture.moc"
