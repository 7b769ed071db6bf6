// The window with its output going to a real sink that fails: a pipe whose reader exits, a pipe
// with no reader, a reader that stops reading, a full disk. Each fault ends in one status line
// with advice for the file output, and the window still closes at once; a stop cuts every wait
// of the sink short; a sink stuck beyond any stop does not hold the window.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <atomic>
#include <thread>

#include "platform/yuv4mpeg_file_backend.h"
#include "support/call_gate.h"
#include "support/pipe_reader.h"
#include "window_fixture.h"

using namespace lumora;

namespace {

// A pipe in a temporary directory, and the reading end when a test opens one.
struct Fifo {
    QTemporaryDir dir;
    QString path = dir.filePath("camera.y4m");
    int reader = -1;

    bool make() { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }
    void open_reader() {
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    void close_reader() {
        if (reader >= 0) {
            ::close(reader);
            reader = -1;
        }
    }
    ~Fifo() { close_reader(); }
};

// A tmpfs of a few hundred kilobytes, when this process may mount one.
struct SmallFilesystem {
    QTemporaryDir dir;
    bool mounted = false;
    SmallFilesystem() {
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                          "size=256k") == 0;
    }
    ~SmallFilesystem() {
        if (mounted) {
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
        }
    }
};

// Reads the pipe until `bytes` have come, then closes it: a player that quits.
void read_then_exit(int fd, qint64 bytes) {
    std::vector<char> buffer(65536);
    while (bytes > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) <= 0) {
            break;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        bytes -= got;
    }
    ::close(fd);
}

// A sink that blocks in write until the test lets it go, whatever the stop flag says: a call
// that no stop can cut short.
class StuckBackend final : public VirtualCameraBackend {
public:
    explicit StuckBackend(std::shared_ptr<CallGate> gate) : gate_(std::move(gate)) {}
    QString name() const override { return QStringLiteral("stuck"); }
    void open(int, int, int) override {}
    void write_rgb(const cv::Mat&) override { gate_->hold(); }
    void close() override {}

private:
    std::shared_ptr<CallGate> gate_;
};

}  // namespace

class TestMyWidgetOutputFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;

    // The window's output goes to a YUV4MPEG2 sink at `path` with the given waits; the worker's
    // clock runs freely.
    MyWidget* window_writing_to(const QString& path, FileSinkLimits limits) {
        f->clock->open();
        WindowContext context = f->context();
        const auto prepare = context.prepare_output_worker;
        context.prepare_output_worker = [prepare, path, limits](CameraStart& worker) {
            prepare(worker);
            worker.set_backend_factory([path, limits] {
                std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
                backends.push_back(std::make_unique<Yuv4mpegFileBackend>(path, limits));
                return backends;
            });
        };
        f->window = std::make_unique<MyWidget>(context);
        f->window->init_ui();
        return f->window.get();
    }

    static void close_window(MyWidget* w) {
        QCloseEvent event;
        QCoreApplication::sendEvent(w, &event);
    }

private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void each_sink_fault_ends_in_a_status_line_and_the_window_closes_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("reader exits") << "reader exits"
                                      << "has closed it (broken pipe)";
        QTest::newRow("no reader") << "no reader"
                                   << "no program reads the pipe";
        QTest::newRow("reader stalls") << "reader stalls"
                                       << "has taken nothing for 300 ms";
        QTest::newRow("disk full") << "disk full"
                                   << "No space left on device";
        QTest::newRow("small filesystem full") << "small filesystem"
                                               << "No space left on device";
    }
    void each_sink_fault_ends_in_a_status_line_and_the_window_closes() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        Fifo fifo;
        std::unique_ptr<SmallFilesystem> filesystem;
        std::thread reader;
        QString path = fifo.path;
        if (fault == "disk full") {
            path = "/dev/full";
        } else if (fault == "small filesystem") {
            filesystem = std::make_unique<SmallFilesystem>();
            if (!filesystem->mounted) {
                QSKIP("this process cannot mount a small tmpfs (needs CAP_SYS_ADMIN)");
            }
            path = filesystem->dir.filePath("camera.y4m");
        } else {
            QVERIFY(fifo.make());
            if (fault != "no reader") {
                fifo.open_reader();
                QVERIFY(fifo.reader >= 0);
            }
            if (fault == "reader exits") {
                reader = std::thread(read_then_exit, std::exchange(fifo.reader, -1), 200000);
            }
        }
        const FileSinkLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                                    std::chrono::milliseconds(10)};
        MyWidget* w = window_writing_to(path, limits);

        const bool reported = QTest::qWaitFor(
            [w] { return status_text(*w).contains("虚拟摄像头无法输出："); }, 20000);
        if (reader.joinable()) {
            reader.join();
        }
        QVERIFY2(reported, qPrintable(status_text(*w)));
        // The window's first device scan runs beside the output and may report after the fault;
        // nothing else may follow the fault's line.
        QStringList lines = status_text(*w).split('\n');
        while (lines.size() > 1 && lines.last() == QStringLiteral("视频采集设备扫描完成")) {
            lines.removeLast();
        }
        const QString line = lines.last();
        QVERIFY2(line.contains(reason), qPrintable(line));
        QVERIFY2(line.contains("请检查 LUMORA_VCAM_FILE 所指的文件"), qPrintable(line));
        QVERIFY2(!line.contains("README"), qPrintable(line));
        QVERIFY(!w->camera_is_running);

        close_window(w);
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
    }

    // A long wait of the sink never holds the window. Waiting for a reader, Close ends it at the
    // next slice, well before the sink's own limit; inside a frame that a reader stopped taking,
    // at the sink's stall limit, since a frame begun is finished if the reader takes it.
    void close_cuts_a_waiting_sink_short_data() {
        QTest::addColumn<bool>("reader_opens");
        QTest::addColumn<int>("stall_limit_ms");
        QTest::newRow("waiting for a reader") << false << 3600000;
        QTest::newRow("reader stopped reading") << true << 1000;
    }
    void close_cuts_a_waiting_sink_short() {
        QFETCH(bool, reader_opens);
        QFETCH(int, stall_limit_ms);
        Fifo fifo;
        QVERIFY(fifo.make());
        if (reader_opens) {
            fifo.open_reader();
            QVERIFY(fifo.reader >= 0);
        }
        const FileSinkLimits limits{std::chrono::hours(1),
                                    std::chrono::milliseconds(stall_limit_ms),
                                    std::chrono::milliseconds(10)};
        MyWidget* w = window_writing_to(fifo.path, limits);
        if (reader_opens) {
            // The pipe holds far less than one frame: the worker now waits inside a write.
            QVERIFY(QTest::qWaitFor([&] {
                int queued = 0;
                return ::ioctl(fifo.reader, FIONREAD, &queued) == 0 && queued > 60000;
            }));
        }
        close_window(w);
        QVERIFY(w->worker_thread_virtual_camera != nullptr);  // stopped, not given up on
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        if (!reader_opens) {
            QVERIFY(!status_text(*w).contains("虚拟摄像头无法输出："));  // a stop, not a fault
        }
    }

    // The resolution button and a configuration load stop an output whose pipe has no reader
    // yet, although the worker has reported nothing: a reader that comes later finds no writer,
    // and no failure line follows the stop.
    void controls_that_stop_the_output_stop_one_still_opening_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("resolution button") << "pushButton_resolution";
        QTest::newRow("configuration load") << "pushButton_load_config";
    }
    void controls_that_stop_the_output_stop_one_still_opening() {
        QFETCH(QString, control);
        Fifo fifo;
        QVERIFY(fifo.make());
        MyWidget* w = window_writing_to(
            fifo.path, FileSinkLimits{std::chrono::hours(1), std::chrono::seconds(5),
                                      std::chrono::milliseconds(10)});
        if (control == "pushButton_load_config") {
            w->save_config();
            QVERIFY2(QFile::exists(w->config_file), qPrintable(status_text(*w)));
        }
        QVERIFY(!w->camera_is_running);

        w->findChild<QAbstractButton*>(control)->click();

        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QCOMPARE(w->default_image_play, QString("off"));
        fifo.open_reader();
        QVERIFY(fifo.reader >= 0);
        char byte = 0;
        QCOMPARE(::read(fifo.reader, &byte, 1), ssize_t(0));  // end of file: no writer
        QCoreApplication::processEvents();
        QVERIFY2(!status_text(*w).contains("虚拟摄像头无法"), qPrintable(status_text(*w)));
    }

    void the_advice_fits_the_backends_that_failed_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("backends");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        const QString file = QString::fromLatin1(kFileBackendName);
        const QString file_advice =
            "请检查 LUMORA_VCAM_FILE 所指的文件：位置可写、磁盘有空间；"
            "若是管道，要有程序一直在读它，然后按“开始计时”重试。";
        // A device back-end's error carries its own advice (see the v4l2loopback back-end).
        QTest::newRow("device") << "chinese.qm" << QStringList{"v4l2loopback"} << "e"
                                << "虚拟摄像头无法输出：e。请按“开始计时”重试。";
        QTest::newRow("file") << "chinese.qm" << QStringList{file} << "e"
                              << "虚拟摄像头无法输出：e。" + file_advice;
        QTest::newRow("file, then device")
            << "chinese.qm" << QStringList{file, "v4l2loopback"} << "e"
            << "虚拟摄像头无法输出：e。" + file_advice;
        QTest::newRow("not the camera") << "chinese.qm" << QStringList() << "e"
                                        << "虚拟摄像头无法输出：e。请按“开始计时”重试。";
        QTest::newRow("file, English")
            << "english.qm" << QStringList{file} << "e"
            << "The virtual camera cannot send frames: e. Check the file that LUMORA_VCAM_FILE "
               "names: a writable place with free space, or for a pipe, a program that keeps "
               "reading it; then press Start to try again.";
        QTest::newRow("device, English")
            << "english.qm" << QStringList{"v4l2loopback"} << "e"
            << "The virtual camera cannot send frames: e. Press Start to try again.";
        const QString refused = "e: " + QString::fromLatin1(kStreamCannotStartOverThere);
        QTest::newRow("stream that cannot start over")
            << "chinese.qm" << QStringList{file} << refused
            << "虚拟摄像头无法输出：" + refused +
                   "。读取这条流的程序无法接受新的画面尺寸：请选回原来的分辨率继续输出，"
                   "或重新启动读取程序（读取标准输出的程序须与 Lumora 一同重启）。";
        QTest::newRow("stream that cannot start over, English")
            << "english.qm" << QStringList{file} << refused
            << "The virtual camera cannot send frames: " + refused +
                   ". The program reading this stream cannot take a new frame size: choose the "
                   "earlier resolution again to go on, or restart the reader (a reader of "
                   "standard output together with Lumora).";
    }
    void the_advice_fits_the_backends_that_failed() {
        QFETCH(QString, language);
        QFETCH(QStringList, backends);
        QFETCH(QString, error);
        QFETCH(QString, line);
        MyWidget* w = f->make_window(false);
        w->language_qm = language;
        w->output_worker_failed(error, backends);
        QCOMPARE(status_text(*w).split('\n').last(), line);
    }

    // A reader that opens a named pipe again after each stream gets one whole stream per size
    // chosen through the resolution button and box, each with its own header.
    void size_changes_into_a_named_pipe_give_its_reader_whole_streams() {
        Fifo fifo;
        QVERIFY(fifo.make());
        const QStringList sizes{"960x540", "540x960", "1280x720"};
        PipeReader::Pace pace;
        pace.keep = 0;
        PipeReader reader(fifo.path, int(sizes.size()) + 1, pace);
        MyWidget* w = window_writing_to(
            fifo.path, FileSinkLimits{std::chrono::seconds(10), std::chrono::seconds(5),
                                      std::chrono::milliseconds(10)});
        for (const QString& size : sizes) {
            QVERIFY(QTest::qWaitFor([w] { return w->camera_is_running; }, 20000));
            w->ui->pushButton_resolution->click();
            QCoreApplication::processEvents();
            w->ui->comboBox_resolution->setCurrentText(size);
        }
        QVERIFY(QTest::qWaitFor([w] { return w->camera_is_running; }, 20000));
        close_window(w);

        const QList<ReadStream> streams = reader.streams();
        QCOMPARE(streams.size(), sizes.size() + 1);
        QStringList shown{"1280x720"};
        shown << sizes;
        for (int i = 0; i < streams.size(); ++i) {
            const QStringList size = shown[i].split('x');
            QCOMPARE(streams[i].check.header(),
                     QByteArray("YUV4MPEG2 W" + size[0].toLatin1() + " H" + size[1].toLatin1() +
                                " F25:1 Ip A1:1 C420"));
            QVERIFY(!streams[i].check.broken());
            QVERIFY(streams[i].check.at_frame_boundary());
        }
        QVERIFY2(!status_text(*w).contains("虚拟摄像头无法输出："), qPrintable(status_text(*w)));
    }

    // Standard output (here a HeldPipe) keeps one stream: a new size ends the output with a line
    // that says why, the stream stays whole for its reader, and going back to its size goes on with
    // it.
    void a_size_change_on_standard_output_ends_with_a_line_and_a_whole_stream() {
        const HeldPipe held;
        QVERIFY(held.ok);
        const QString& path = held.path;
        StreamCheck check;
        std::atomic<qint64> frames{0};
        std::atomic<bool> closed{false};
        std::thread reader([&] {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                pollfd ready{held.read_end, POLLIN, 0};
                if (::poll(&ready, 1, 50) == 0 && closed) {
                    return;
                }
                const ssize_t got = ::read(held.read_end, buffer.data(), buffer.size());
                if (got > 0) {
                    check.feed(buffer.data(), got);
                    frames = check.frames();
                }
            }
        });
        MyWidget* w = window_writing_to(
            path, FileSinkLimits{std::chrono::seconds(10), std::chrono::seconds(5),
                                 std::chrono::milliseconds(10)});
        QVERIFY(QTest::qWaitFor([&] { return frames >= 2; }, 20000));
        w->ui->pushButton_resolution->click();
        QCoreApplication::processEvents();
        w->ui->comboBox_resolution->setCurrentText("960x540");
        const QString line =
            "虚拟摄像头无法输出：the program reading " + path +
            " cannot take a new frame size (960x540 after 1280x720): a stream there cannot start "
            "over。读取这条流的程序无法接受新的画面尺寸：请选回原来的分辨率继续输出，"
            "或重新启动读取程序（读取标准输出的程序须与 Lumora 一同重启）。";
        QVERIFY2(QTest::qWaitFor([&] { return status_text(*w).split('\n').contains(line); }, 20000),
                 qPrintable(status_text(*w)));
        QVERIFY(!w->camera_is_running);

        const qint64 before = frames;
        w->ui->comboBox_resolution->setCurrentText("1280x720");
        QVERIFY(QTest::qWaitFor([&] { return frames >= before + 2; }, 20000));
        close_window(w);
        closed = true;
        reader.join();
        QCOMPARE(check.header(), QByteArray("YUV4MPEG2 W1280 H720 F25:1 Ip A1:1 C420"));
        QVERIFY(!check.broken());
        QVERIFY(check.at_frame_boundary());
    }

    void a_sink_stuck_beyond_any_stop_does_not_hold_the_window() {
        auto gate = std::make_shared<CallGate>();
        f->clock->open();
        f->camera_backend = [gate] { return std::make_unique<StuckBackend>(gate); };
        MyWidget* w = f->make_window();
        QVERIFY(gate->wait_held());
        QThread* stuck = w->worker_thread_virtual_camera.get();

        close_window(w);
        // Given up on: the window no longer holds it, and it still runs.
        QVERIFY(w->worker_thread_virtual_camera == nullptr);
        QVERIFY(w->virtual_cam == nullptr);
        QVERIFY(stuck->isRunning());

        gate->release();  // the window's destructor then sees it end
        f->window.reset();
    }
};

QTEST_MAIN(TestMyWidgetOutputFaults)
#include "tst_my_widget_output_faults.moc"
