/*
 * Tests for VirtualCamera, which takes an ordered list of back-ends, opens the first one that
 * succeeds, and checks sizes and frames before handing them on. Cameras builds in-memory
 * back-ends, each paired with a record that the test keeps after the back-ends have moved into the
 * camera. error_text turns a thrown std::runtime_error into its message, so failures can be
 * compared as text. The calls must come in order: open, then send or send_again, then close. A
 * reopened camera starts with no last frame and no change rectangles. The last test checks how
 * platform_backends reacts to LUMORA_VCAM_FILE.
 */
#include <QTest>
#include <opencv2/core.hpp>

#include "platform/virtual_camera_output.h"
#include "support/memory_camera_backend.h"

using namespace lumora;

// Lets data rows hold a cv::Mat column through QTest::addColumn<cv::Mat> and QFETCH.
Q_DECLARE_METATYPE(cv::Mat)

namespace {

// Cameras owns the records through `records`, so references returned by add stay valid after
// `backends` is moved into a VirtualCamera, and even after that camera is destroyed.
struct Cameras {
    std::vector<std::shared_ptr<MemoryCameraRecord>> records;
    std::vector<std::unique_ptr<VirtualCameraBackend>> backends;

    // The order of add calls is the order in which the camera tries the back-ends. The returned
    // reference survives later adds because the vector reallocates only the shared_ptrs, never the
    // record they point to.
    MemoryCameraRecord& add(const QString& name) {
        records.push_back(std::make_shared<MemoryCameraRecord>());
        backends.push_back(std::make_unique<MemoryCameraBackend>(records.back(), name));
        return *records.back();
    }
};

// Returns the message of a std::runtime_error thrown by `action`, or an empty string if nothing
// was thrown. Exceptions of any other type propagate.
QString error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

class TestVirtualCameraOutput : public QObject {
    Q_OBJECT

private slots:
    // The first back-end fails, so the second opens with 6x4 at 25 frames per second. The search
    // stops there, so the third back-end is never opened.
    void uses_the_first_backend_that_opens() {
        Cameras cameras;
        cameras.add("first").fail_open("no driver");
        MemoryCameraRecord& second = cameras.add("second");
        MemoryCameraRecord& third = cameras.add("third");
        VirtualCamera camera(std::move(cameras.backends));

        camera.open(6, 4, 25);

        QVERIFY(camera.is_open());
        QCOMPARE(camera.backend_name(), QString("second"));
        QCOMPARE(second.opened_size(), QSize(6, 4));
        QCOMPARE(second.opened_fps(), 25);
        QCOMPARE(third.open_count(), 0);
    }

    // Only the warning of the back-end that opened is reported, not the warning of one that
    // failed. Closing the camera clears the warning.
    void passes_on_the_open_backends_warning() {
        Cameras cameras;
        MemoryCameraRecord& first = cameras.add("first");
        first.fail_open("no driver");
        first.set_open_warning("not this one");
        cameras.add("second").set_open_warning("reload the module");
        VirtualCamera camera(std::move(cameras.backends));
        QCOMPARE(camera.warning(), QString());

        camera.open(6, 4, 25);
        QCOMPARE(camera.warning(), QString("reload the module"));

        camera.close();
        QCOMPARE(camera.warning(), QString());
    }

    // When every back-end fails, one error lists each back-end in the order tried, with its own
    // message. Non-ASCII text is kept through fromUtf8.
    void lists_every_backend_tried_when_none_opens() {
        Cameras cameras;
        cameras.add("first").fail_open("no driver");
        cameras.add("second").fail_open("设备忙");
        VirtualCamera camera(std::move(cameras.backends));

        const QString error = error_text([&] { camera.open(6, 4, 25); });

        QCOMPARE(error, QString("no virtual camera could be opened:\n"
                                "  first: no driver\n"
                                "  second: 设备忙"));
        QVERIFY(!camera.is_open());
    }

    // A zero or negative dimension, or a zero rate, gets the message that includes the rate. An
    // odd dimension gets the evenness message. A 0 width is even, so the first check catches it.
    void refuses_sizes_it_cannot_send_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QString>("error");
        QTest::newRow("zero width")
            << 0 << 720 << 25 << "cannot open a virtual camera of 0x720 at 25 frames per second";
        QTest::newRow("negative height")
            << 1280 << -2 << 25
            << "cannot open a virtual camera of 1280x-2 at 25 frames per second";
        QTest::newRow("zero rate")
            << 1280 << 720 << 0
            << "cannot open a virtual camera of 1280x720 at 0 frames per second";
        QTest::newRow("odd width")
            << 1281 << 720 << 25
            << "cannot open a virtual camera of 1281x720: width and height must be even";
        QTest::newRow("odd height")
            << 1280 << 721 << 25
            << "cannot open a virtual camera of 1280x721: width and height must be even";
    }
    void refuses_sizes_it_cannot_send() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, fps);
        QFETCH(QString, error);
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        VirtualCamera camera(std::move(cameras.backends));

        // The size check runs before any back-end is tried, so the record is never opened.
        QCOMPARE(error_text([&] { camera.open(width, height, fps); }), error);
        QCOMPARE(record.open_count(), 0);
    }

    void reports_that_no_backend_exists() {
        VirtualCamera camera({});
        QCOMPARE(error_text([&] { camera.open(6, 4, 25); }),
                 QString("no virtual camera back-end exists on this platform"));
    }

    // The element type is checked first, so a 2x2 float frame reports its type, not its shape.
    // Shapes read rows x cols x channels, so opening at 6x4 expects 4x6x3. An empty Mat reports
    // 0x0x1 because its default type has one channel. A three-dimensional Mat lists all three
    // sizes and then its channel count.
    void checks_element_type_before_shape_data() {
        QTest::addColumn<cv::Mat>("frame");
        QTest::addColumn<QString>("error");
        const QString type = "virtual camera frame element type: expected 8-bit unsigned, got ";
        const QString shape = "virtual camera frame shape: expected 4x6x3, got ";
        QTest::newRow("float of the wrong shape")
            << cv::Mat(2, 2, CV_32FC1, cv::Scalar(0)) << type + "32-bit float";
        QTest::newRow("16-bit of the right shape")
            << cv::Mat(4, 6, CV_16UC3, cv::Scalar(0)) << type + "16-bit unsigned";
        QTest::newRow("four channels") << cv::Mat(4, 6, CV_8UC4, cv::Scalar(0)) << shape + "4x6x4";
        QTest::newRow("one channel") << cv::Mat(4, 6, CV_8UC1, cv::Scalar(0)) << shape + "4x6x1";
        QTest::newRow("width and height swapped")
            << cv::Mat(6, 4, CV_8UC3, cv::Scalar(0)) << shape + "6x4x3";
        QTest::newRow("empty") << cv::Mat() << shape + "0x0x1";
        const int dims[] = {4, 6, 3};
        QTest::newRow("three dimensions")
            << cv::Mat(3, dims, CV_8UC1, cv::Scalar(0)) << shape + "4x6x3x1";
    }
    void checks_element_type_before_shape() {
        QFETCH(cv::Mat, frame);
        QFETCH(QString, error);
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        VirtualCamera camera(std::move(cameras.backends));
        camera.open(6, 4, 25);

        QCOMPARE(error_text([&] { camera.send(frame); }), error);
        // A rejected frame never reaches the back-end.
        QCOMPARE(record.frame_count(), 0);
    }

    // The 6x4 view at (2,3) of a 10-wide image skips 4 pixels between rows, so it is not
    // continuous. The back-end must get a packed copy that is equal to the view pixel for pixel
    // (NORM_INF of 0).
    void hands_over_a_view_as_contiguous_rows() {
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        VirtualCamera camera(std::move(cameras.backends));
        camera.open(6, 4, 25);
        cv::Mat big(8, 10, CV_8UC3);
        cv::randu(big, 0, 256);
        const cv::Mat view = big(cv::Rect(2, 3, 6, 4));
        QVERIFY(!view.isContinuous());

        camera.send(view);

        QCOMPARE(record.frame_count(), 1);
        const cv::Mat sent = record.frames().front();
        QVERIFY(sent.isContinuous());
        QCOMPARE(cv::norm(sent, view, cv::NORM_INF), 0.0);
    }

    void passes_on_a_backend_send_failure() {
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        // Lets one send through and fails the next. The back-end's message comes back word for
        // word.
        record.fail_send_after(1, "device gone");
        VirtualCamera camera(std::move(cameras.backends));
        camera.open(6, 4, 25);
        const cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));

        camera.send(frame);
        QCOMPARE(error_text([&] { camera.send(frame); }), QString("device gone"));
    }

    // The error says which back-ends it concerns, so that the window's advice fits them.
    void names_the_backends_an_error_concerns() {
        // An open failure names every back-end tried. A send failure names only the back-end that
        // opened ("memory", not "unused"). A frame of the wrong shape throws a std::runtime_error
        // that is not a VirtualCameraError.
        Cameras failing;
        failing.add("first").fail_open("no driver");
        failing.add("second").fail_open("busy");
        VirtualCamera closed(std::move(failing.backends));
        try {
            closed.open(6, 4, 25);
            QFAIL("opened");
        } catch (const VirtualCameraError& error) {
            QCOMPARE(error.backends(), QStringList({"first", "second"}));
        }

        Cameras cameras;
        cameras.add("unused").fail_open("no driver");
        cameras.add("memory").fail_send_after(0, "device gone");
        VirtualCamera camera(std::move(cameras.backends));
        camera.open(6, 4, 25);
        try {
            camera.send(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)));
            QFAIL("sent");
        } catch (const VirtualCameraError& error) {
            QCOMPARE(error.backends(), QStringList({"memory"}));
        }
        // A frame of the wrong shape is the caller's fault, not a back-end's.
        try {
            camera.send(cv::Mat(2, 2, CV_8UC3));
            QFAIL("sent");
        } catch (const VirtualCameraError&) {
            QFAIL("blamed the back-end");
        } catch (const std::runtime_error&) {
        }
    }

    // Once the owner has stopped, a back-end that failed to open is the last one tried.
    void tries_no_further_backend_once_stopped() {
        Cameras cameras;
        cameras.add("first").fail_open("no reader");
        MemoryCameraRecord& second = cameras.add("second");
        VirtualCamera camera(std::move(cameras.backends));
        // When keep_waiting returns false, open throws OutputStopped after the first failure and
        // does not move on to the second back-end.
        camera.set_keep_waiting([] { return false; });
        QVERIFY_THROWS_EXCEPTION(OutputStopped, camera.open(6, 4, 25));
        QCOMPARE(second.open_count(), 0);
    }

    // Sending before open fails, opening twice fails, and sending after close fails again.
    void sends_only_while_open() {
        Cameras cameras;
        cameras.add("memory");
        VirtualCamera camera(std::move(cameras.backends));
        const cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(0));
        QCOMPARE(error_text([&] { camera.send(frame); }),
                 QString("the virtual camera is not open"));
        camera.open(6, 4, 25);
        QCOMPARE(error_text([&] { camera.open(6, 4, 25); }),
                 QString("the virtual camera is already open"));
        camera.close();
        QCOMPARE(error_text([&] { camera.send(frame); }),
                 QString("the virtual camera is not open"));
    }

    // The second close does nothing. The count is still 1 after the destructor runs, so destroying
    // a closed camera does not close the back-end again.
    void closes_exactly_once() {
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        {
            VirtualCamera camera(std::move(cameras.backends));
            camera.open(6, 4, 25);
            camera.close();
            camera.close();
            QVERIFY(!camera.is_open());
            QCOMPARE(camera.backend_name(), QString());
        }
        QCOMPARE(record.close_count(), 1);
    }

    // Destroying an open camera closes its back-end once.
    void closes_when_destroyed_open() {
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        {
            VirtualCamera camera(std::move(cameras.backends));
            camera.open(6, 4, 25);
        }
        QCOMPARE(record.close_count(), 1);
    }

    // A failed open leaves nothing to close, so neither close nor the destructor reaches the
    // back-end.
    void never_closes_a_camera_that_did_not_open() {
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        record.fail_open("no");
        {
            VirtualCamera camera(std::move(cameras.backends));
            error_text([&] { camera.open(6, 4, 25); });
            camera.close();
        }
        QCOMPARE(record.close_count(), 0);
    }

    // platform_backends reads LUMORA_VCAM_FILE at the moment of the call, so the variable is unset
    // again before the second list is built. With a file it puts the YUV4MPEG2 back-end first. On
    // Linux the result is [file, v4l2loopback] with the variable and [v4l2loopback] without it.
    void puts_the_file_backend_first_when_asked() {
        qputenv("LUMORA_VCAM_FILE", "/dev/null");
        auto with_file = platform_backends();
        qunsetenv("LUMORA_VCAM_FILE");
        auto without_file = platform_backends();

        QVERIFY(!with_file.empty());
        QCOMPARE(with_file.front()->name(), QString("YUV4MPEG2 file"));
        QCOMPARE(with_file.size(), without_file.size() + 1);
        for (const auto& backend : without_file) {
            QVERIFY(backend->name() != "YUV4MPEG2 file");
        }
#ifdef __linux__
        QCOMPARE(with_file.back()->name(), QString("v4l2loopback"));
        QCOMPARE(without_file.size(), std::size_t{1});
#endif
    }

    // send_again needs an open camera and a last frame that went out. A repeat counts as a frame,
    // so frame_count is 2, and again_count counts the repeats alone.
    void sends_the_last_frame_again() {
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        VirtualCamera camera(std::move(cameras.backends));
        QCOMPARE(error_text([&] { camera.send_again(); }),
                 QString("the virtual camera is not open"));
        camera.open(6, 4, 25);
        QCOMPARE(error_text([&] { camera.send_again(); }),
                 QString("the virtual camera has no frame to send again"));

        // A frame that is not continuous goes out as a continuous copy, and so does its repeat.
        cv::Mat wide(4, 8, CV_8UC3, cv::Scalar(10, 20, 30));
        // colRange(1, 7) of an 8-column image is the 6 columns the camera was opened for.
        camera.send(wide.colRange(1, 7));
        camera.send_again();
        QCOMPARE(record.frame_count(), 2);
        QCOMPARE(record.again_count(), 1);
        QCOMPARE(cv::norm(record.frames().back(), cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)),
                          cv::NORM_INF),
                 0.0);

        // A frame that failed leaves nothing to repeat; nor does a camera closed and reopened.
        record.fail_send_after(2, "disk full");
        QVERIFY(!error_text([&] { camera.send(cv::Mat(4, 6, CV_8UC3)); }).isEmpty());
        QCOMPARE(error_text([&] { camera.send_again(); }),
                 QString("the virtual camera has no frame to send again"));
        camera.close();
        QCOMPARE(error_text([&] { camera.send_again(); }),
                 QString("the virtual camera is not open"));
    }

    // Seven sends, six of which succeed: the first gets nullopt (nothing sent before it), the
    // second gets the rectangles, the third was sent without rectangles, and the failed one is not
    // recorded. The send after the failure gets nullopt, the next gets the rectangles, and the
    // first send after reopening gets nullopt.
    void passes_on_what_changed_only_after_a_frame_that_went_out() {
        // The rectangles say where a frame differs from the last one sent; with no such frame
        // (none yet, a failed send, a reopened camera) the back-end must get the frame whole.
        Cameras cameras;
        MemoryCameraRecord& record = cameras.add("memory");
        VirtualCamera camera(std::move(cameras.backends));
        camera.open(6, 4, 25);
        // The second rectangle reaches past the 6x4 frame, yet the recorded changes compare equal,
        // so rectangles are passed on without clipping.
        const std::vector<cv::Rect> changed = {cv::Rect(1, 1, 2, 2), cv::Rect(4, 0, 9, 9)};
        const cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
        camera.send(frame, changed);  // the first frame
        camera.send(frame, changed);
        camera.send(frame);
        record.fail_send_after(3, "disk full");
        QVERIFY(!error_text([&] { camera.send(frame, changed); }).isEmpty());
        // A threshold of 1000 is far above the frames sent, so every later send succeeds.
        record.fail_send_after(1000, "");  // lifts the failure
        camera.send(frame, changed);       // after the failed one
        camera.send(frame, changed);
        camera.close();
        camera.open(6, 4, 25);
        camera.send(frame, changed);  // the first since reopening

        using Changes = std::optional<std::vector<cv::Rect>>;
        const std::vector<Changes> expected = {std::nullopt, changed, std::nullopt,
                                               std::nullopt, changed, std::nullopt};
        QVERIFY(record.changes() == expected);
    }
};

// Runs with a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestVirtualCameraOutput)
#include "tst_virtual_camera_output.moc"
