/*
 * Tests GetVideoList by giving it a FakeVideoDeviceLister that lists the inputs from each test and
 * says which probed indexes open, then checking the records that one scan reports. The test keeps
 * the fake's shared ListerCalls before moving the fake into the lister, so it can still read which
 * indexes were probed and on which threads the list and the probe ran. Most tests scan on the
 * calling thread through the scan helper; the last one runs the scan on a WorkerThread.
 */
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "support/fake_video_device_lister.h"
#include "workers/get_camera_list.h"
#include "workers/worker_thread.h"

using namespace lumora;

namespace {

// Builds count inputs named /dev/videoN, each with a single 640x480 size and no fixed index (the
// last field is nullopt), so every one of them is paired with the probe.
QList<VideoInput> cameras(int count) {
    QList<VideoInput> inputs;
    for (int i = 0; i < count; ++i) {
        inputs.append({QByteArray("/dev/video") + QByteArray::number(i),
                       QStringLiteral("Camera %1").arg(i),
                       QStringLiteral("FrontFace"),
                       {QSize(640, 480)},
                       std::nullopt});
    }
    return inputs;
}

// Runs one scan on the calling thread and returns what signal carried.
QList<DeviceRecord> scan(GetVideoList& lister, bool* status = nullptr) {
    QSignalSpy spy(&lister, &GetVideoList::signal);
    lister.get_video_devices();
    if (spy.size() != 1) {
        // If the signal did not fire exactly once, this returns a single record with qt_index -1
        // and the actual signal count in its text, so the caller's comparison fails and shows that
        // count.
        return {{-1, {}, "signal count " + QString::number(spy.size()), {}, {}}};
    }
    if (status != nullptr) {
        *status = spy[0][0].toBool();
    }
    // The first argument of the signal is the status and the second is the record list.
    return spy[0][1].value<QList<DeviceRecord>>();
}

}  // namespace

class TestGetVideoList : public QObject {
    Q_OBJECT

private slots:
    void capture_indexes_are_matched_when_the_counts_agree_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<QList<int>>("opening");
        QTest::addColumn<QList<int>>("qt_indexes");
        // When the number of opening indexes equals the number of listed devices, the devices take
        // those indexes in order. Otherwise they take their list positions: two devices with only
        // 1 opening gives 0, 1.
        QTest::newRow("two listed, 0 and 2 open") << 2 << QList<int>{0, 2} << QList<int>{0, 2};
        QTest::newRow("two listed, one busy") << 2 << QList<int>{1} << QList<int>{0, 1};
        QTest::newRow("one listed, 3 opens") << 1 << QList<int>{3} << QList<int>{3};
        // Six devices but only five opening indexes, because the probe stops at 4, so the counts
        // differ and positions 0 to 5 are used.
        QTest::newRow("six listed, all five open")
            << 6 << QList<int>{0, 1, 2, 3, 4} << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("none listed, one opens") << 0 << QList<int>{0} << QList<int>{};
        QTest::newRow("none at all") << 0 << QList<int>{} << QList<int>{};
    }
    void capture_indexes_are_matched_when_the_counts_agree() {
        QFETCH(int, devices);
        QFETCH(QList<int>, opening);
        QFETCH(QList<int>, qt_indexes);
        auto fake = std::make_unique<FakeVideoDeviceLister>(
            cameras(devices), std::set<int>(opening.begin(), opening.end()));
        const std::shared_ptr<ListerCalls> calls = fake->calls;
        GetVideoList lister(std::move(fake));
        bool status = false;
        const QList<DeviceRecord> records = scan(lister, &status);
        QVERIFY(status);
        QList<int> got;
        for (const DeviceRecord& r : records) {
            got.append(r.qt_index);
        }
        QCOMPARE(got, qt_indexes);
        // The probe always tries indexes 0 to 4, even when no device is listed.
        QCOMPARE(calls->probed, (QList<int>{0, 1, 2, 3, 4}));
        QVERIFY(lister.last_error().isEmpty());
    }

    // A stand-in keeps its own index; the real devices around it are still paired with the
    // probe by their count.
    void a_stand_in_keeps_its_index_out_of_the_pairing_data() {
        QTest::addColumn<QList<int>>("opening");
        QTest::addColumn<QList<int>>("qt_indexes");
        // The input with fixed index -7 is left out of the count: the two cameras with 1 and 3
        // opening agree, so they take 1 and 3, and -7 keeps its place at the end.
        QTest::newRow("counts agree") << QList<int>{1, 3} << QList<int>{1, 3, -7};
        QTest::newRow("counts differ") << QList<int>{1} << QList<int>{0, 1, -7};
    }
    void a_stand_in_keeps_its_index_out_of_the_pairing() {
        QFETCH(QList<int>, opening);
        QFETCH(QList<int>, qt_indexes);
        QList<VideoInput> inputs = cameras(2);
        inputs.append({"file", "Capture file: a.avi", "UnspecifiedPosition", {QSize(64, 48)}, -7});
        GetVideoList lister(std::make_unique<FakeVideoDeviceLister>(
            inputs, std::set<int>(opening.begin(), opening.end())));
        QList<int> got;
        for (const DeviceRecord& r : scan(lister)) {
            got.append(r.qt_index);
        }
        QCOMPARE(got, qt_indexes);
    }

    void records_carry_the_device_and_its_sizes_once_each() {
        VideoInput busy{"usb-1",
                        "USB Camera",
                        "BackFace",
                        {QSize(1920, 1080), QSize(1280, 720), QSize(1920, 1080), QSize(640, 480),
                         QSize(1280, 720)},
                        std::nullopt};
        VideoInput bare{"usb-2", "No Formats", "UnspecifiedPosition", {}, std::nullopt};
        // With no index opening, the two devices do not match the count of zero opening indexes,
        // so they take positions 0 and 1.
        GetVideoList lister(std::make_unique<FakeVideoDeviceLister>(QList<VideoInput>{busy, bare},
                                                                    std::set<int>{}));
        const QList<DeviceRecord> records = scan(lister);
        // Repeated sizes appear once each, in the order first seen, labelled "WxH". A device with
        // no sizes gives an empty size list.
        const QList<DeviceRecord> expected = {
            {0,
             "usb-1",
             "USB Camera",
             "BackFace",
             {{"1920x1080", QSize(1920, 1080)},
              {"1280x720", QSize(1280, 720)},
              {"640x480", QSize(640, 480)}}},
            {1, "usb-2", "No Formats", "UnspecifiedPosition", {}}};
        QCOMPARE(records, expected);
    }

    void a_failure_reports_an_empty_list_and_the_error_data() {
        QTest::addColumn<bool>("list_fails");
        QTest::addColumn<QString>("error");
        QTest::newRow("device list") << true << "no multimedia back-end";
        QTest::newRow("index probe") << false << "the probe broke";
    }
    void a_failure_reports_an_empty_list_and_the_error() {
        QFETCH(bool, list_fails);
        QFETCH(QString, error);
        auto fake = std::make_unique<FakeVideoDeviceLister>(cameras(2), std::set<int>{0, 1});
        fake->list_fails = list_fails;
        fake->probe_fails = !list_fails;
        GetVideoList lister(std::move(fake));
        QSignalSpy errors(&lister, &GetVideoList::error_signal);
        bool status = false;
        // Whichever step fails, the signal still carries a true status and an empty list. The
        // reason goes only to error_signal and last_error.
        QCOMPARE(scan(lister, &status), QList<DeviceRecord>());
        QVERIFY(status);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), error);
        QCOMPARE(lister.last_error(), error);
    }

    // Qt's device list is taken where the lister is made (the GUI thread); the probe runs in
    // the scan thread; the report arrives queued in the GUI thread.
    void the_list_is_taken_on_the_gui_thread_and_the_probe_runs_on_its_own() {
        auto fake = std::make_unique<FakeVideoDeviceLister>(cameras(1), std::set<int>{4});
        const std::shared_ptr<ListerCalls> calls = fake->calls;
        // Created with new because it is moved to the worker thread. It is deleted only after
        // quit_and_wait, so no event can reach it afterwards.
        auto* lister = new GetVideoList(std::move(fake));
        WorkerThread thread;
        lister->moveToThread(&thread);
        connect(&thread, &QThread::started, lister, &GetVideoList::get_video_devices);
        // Taken on the probe's own thread under a lock that ThreadSanitizer can see; Qt's queued
        // delivery orders the same hand-over with locks it cannot see.
        std::mutex received_mutex;
        QList<DeviceRecord> received;
        std::atomic<bool> reported{false};
        // A direct connection runs the slot on the scan thread, before any queued delivery, so the
        // mutex and the atomic are what hand the result to this thread.
        connect(
            lister, &GetVideoList::signal, lister,
            [&](bool status, const QList<DeviceRecord>& records) {
                std::lock_guard lock(received_mutex);
                received = records;
                reported = status;
            },
            Qt::DirectConnection);
        thread.start();
        // QTRY_VERIFY runs the event loop until the flag is set or the wait times out.
        QTRY_VERIFY(reported.load());
        thread.quit_and_wait();
        delete lister;
        std::lock_guard received_lock(received_mutex);
        // The fake writes its thread fields from both threads under this mutex, so the test reads
        // them under it too.
        std::lock_guard lock(calls->mutex);
        QCOMPARE(calls->list_thread, QThread::currentThread());
        QCOMPARE(calls->probe_thread, &thread);
        QCOMPARE(received.size(), 1);
        // There is one device and one opening index, so the counts agree and the device takes
        // index 4, not its position 0.
        QCOMPARE(received[0].qt_index, 4);
    }
};

QTEST_MAIN(TestGetVideoList)
#include "tst_get_camera_list.moc"
