// Runs the built lumora executable offscreen with its virtual camera writing a YUV4MPEG2 file
// or a standard descriptor, and checks what the camera carries (the default picture at the
// declared size from launch on, at no more than the declared rate; the merged capture picture),
// that no text gets into the stream and that no reader that goes away ends Lumora.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <utility>

#include "core/image_conversions.h"
#include "support/pipe_reader.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr qint64 kFrameBytes = kWidth * kHeight * 3 / 2;

// An I420 frame of kWidth x kHeight as RGB.
cv::Mat rgb_of(const char* i420) {
    const cv::Mat yuv(kHeight * 3 / 2, kWidth, CV_8UC1, const_cast<char*>(i420));
    cv::Mat rgb;
    cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_I420);
    return rgb;
}

// The last whole frame of a YUV4MPEG2 stream that is still being written, as RGB; empty while
// there is none.
cv::Mat last_frame(const QString& stream) {
    QFile file(stream);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 header = file.readLine().size();
    const qint64 record = 6 + kFrameBytes;  // "FRAME\n" and the I420 planes
    const qint64 frames = (file.size() - header) / record;
    if (header == 0 || frames < 1) {
        return {};
    }
    file.seek(header + (frames - 1) * record + 6);
    const QByteArray i420 = file.read(kFrameBytes);
    return i420.size() == kFrameBytes ? rgb_of(i420.constData()) : cv::Mat();
}

// Follows a YUV4MPEG2 stream of kWidth x kHeight as it comes: its first bytes, what a reader
// would notice of it, and its last whole frame.
class StreamFollower {
public:
    void feed(const QByteArray& bytes) {
        check.feed(bytes.constData(), bytes.size());
        head += bytes.left(std::max<qsizetype>(0, 64 - head.size()));
        pending_ += bytes;
        if (!past_header_) {
            const qsizetype end = pending_.indexOf('\n');
            if (end < 0) {
                return;
            }
            pending_.remove(0, end + 1);
            past_header_ = true;
        }
        constexpr qint64 record = 6 + kFrameBytes;  // "FRAME\n" and the I420 planes
        while (pending_.size() >= record) {
            last_ = pending_.left(record);
            pending_.remove(0, record);
        }
    }
    // Empty while no whole frame has come.
    cv::Mat last_frame() const {
        return last_.isEmpty() ? cv::Mat() : rgb_of(last_.constData() + 6);
    }

    QByteArray head;
    lumora::StreamCheck check;

private:
    bool past_header_ = false;
    QByteArray pending_;
    QByteArray last_;
};

// Reads a socket in a thread of its own as fast as a player would, into a StreamFollower, until
// it is let go of.
class SocketReader {
public:
    explicit SocketReader(int socket) : socket_(socket), thread_([this] { run(); }) {}
    ~SocketReader() { let_go(); }
    SocketReader(const SocketReader&) = delete;
    SocketReader& operator=(const SocketReader&) = delete;

    // Stops reading and closes the socket, as a player that quits.
    void let_go() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    // A look at the stream so far.
    template <typename Look>
    auto look(Look look) {
        const std::lock_guard lock(mutex_);
        return look(follower_);
    }

private:
    void run() {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        while (!stop_) {
            pollfd ready{socket_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::read(socket_, buffer.data(), std::size_t(buffer.size()));
            if (got <= 0) {
                return;
            }
            const std::lock_guard lock(mutex_);
            follower_.feed(buffer.left(got));
        }
    }

    int socket_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    StreamFollower follower_;  // under mutex_
    std::thread thread_;
};

bool near(const cv::Mat& rgb, const cv::Rect& area, const cv::Scalar& colour) {
    const cv::Scalar mean = cv::mean(rgb(area));
    for (int c = 0; c < 3; ++c) {
        if (std::abs(mean[c] - colour[c]) > 16) {
            return false;
        }
    }
    return true;
}

// Lumora offscreen, at home in `dir`, with its virtual camera writing `stream`.
QProcessEnvironment offscreen_environment(const QTemporaryDir& dir, const QString& stream) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LUMORA_VCAM_FILE", stream);
    env.insert("HOME", dir.path());
    return env;
}

// Starts the built program; false when it could not start (see errorString()).
bool start_lumora(QProcess& lumora) {
    lumora.setProgram(QStringLiteral(LUMORA_PROGRAM_DIR "/lumora"));
    lumora.start();
    return lumora.waitForStarted();
}

// Ends the Lumora that a test started, however the test ends.
auto ended_with_the_test(QProcess& lumora) {
    return qScopeGuard([&lumora] {
        lumora.kill();
        lumora.waitForFinished();
    });
}

// How a Lumora that should still run has ended.
QString how_it_ended(const QProcess& lumora) {
    return QStringLiteral("ended: exit %1, %2")
        .arg(lumora.exitCode())
        .arg(lumora.exitStatus() == QProcess::CrashExit ? "by a signal" : "normally");
}

// A countdown over a background picture of one colour, in Lumora's own steps: each step writes a
// diagnostic line before it acts, so once a frame shows the background, Lumora has written
// lines during the stream. Without XDG_RUNTIME_DIR, Qt warns on standard error at start-up.
const cv::Scalar kBackground(20, 40, 220);
const cv::Rect kBesideTheTexts(700, 20, 500, 80);

QProcessEnvironment countdown_environment(const QTemporaryDir& dir, const QString& stream) {
    QImage background(kWidth, kHeight, QImage::Format_RGB32);
    background.fill(QColor(kBackground[0], kBackground[1], kBackground[2]));
    const QString picture = dir.filePath("background.png");
    background.save(picture);
    QProcessEnvironment env = offscreen_environment(dir, stream);
    env.remove("XDG_RUNTIME_DIR");
    env.insert("LUMORA_TEST_STEPS",
               "spinBox_second=30;pushButton_path=" + picture + ";pushButton_start");
    return env;
}

}  // namespace

class TestLumoraEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void the_camera_carries_the_default_picture_from_launch() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString stream = dir.filePath("camera.y4m");
        const qint64 frame_bytes = 1280 * 720 * 3 / 2;

        QProcess lumora;
        lumora.setProcessEnvironment(offscreen_environment(dir, stream));
        QVERIFY2(start_lumora(lumora), qPrintable(lumora.errorString()));
        // Two whole frames behind the header are enough; the wait only guards a hang.
        const bool written = QTest::qWaitFor(
            [&] { return QFileInfo(stream).size() > 2 * (frame_bytes + 6) + 64; }, 30000);
        // The real clock paces the output, which no other test runs: count the frames written
        // over a few seconds. The reads are ordered so that a delay of this test can only
        // lengthen the measured time or shorten the count, never the reverse.
        QElapsedTimer timer;
        timer.start();
        const qint64 size_before = QFileInfo(stream).size();
        QTest::qWait(3000);
        const qint64 size_after = QFileInfo(stream).size();
        const double seconds = timer.nsecsElapsed() / 1e9;
        const QString output = QString::fromUtf8(lumora.readAllStandardOutput());
        lumora.kill();
        lumora.waitForFinished();
        QVERIFY2(written, qPrintable("no frames were written; output:\n" + output));
        const double frames = double(size_after - size_before) / double(frame_bytes + 6);
        // One frame may be due at once after a late one, and a frame may be half written.
        QVERIFY2(frames <= 25.0 * seconds + 3.0 && frames >= 1.0,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(seconds)));

        QFile file(stream);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.readLine();
        QVERIFY2(header.startsWith("YUV4MPEG2 W1280 H720 F25:1"), header.constData());
        QCOMPARE(file.readLine(), QByteArray("FRAME\n"));
        const QByteArray i420 = file.read(frame_bytes);
        QCOMPARE(i420.size(), frame_bytes);

        cv::Mat yuv(720 * 3 / 2, 1280, CV_8UC1, const_cast<char*>(i420.constData()));
        cv::Mat rgb;
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_I420);
        const QImage expected_picture =
            QImage(QStringLiteral(LUMORA_PROGRAM_DIR "/default_images.jpg"))
                .convertToFormat(QImage::Format_RGB888)
                .scaled(1280, 720);
        const cv::Mat expected = lumora::qimage_to_image(expected_picture);
        cv::Mat difference;
        cv::absdiff(rgb, expected, difference);
        const cv::Scalar mean = cv::mean(difference);
        // 4:2:0 subsampling blurs colour edges a little; another picture differs by far more.
        QVERIFY2(
            mean[0] < 8 && mean[1] < 8 && mean[2] < 8,
            qPrintable(
                QStringLiteral("mean difference %1 %2 %3").arg(mean[0]).arg(mean[1]).arg(mean[2])));
    }

    // With the video on standard output, every diagnostic line goes to standard error, and a
    // reader that goes away ends the output, not the process (under SIGPIPE's default action).
    // The reader is `head`, which quits after a few frames, as a player closed by its user.
    void a_stream_on_standard_output_stays_clean_and_outlives_its_reader() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString stream_file = dir.filePath("camera.y4m");
        QProcess pipeline;
        QProcessEnvironment env = offscreen_environment(dir, "/dev/stdout");
        env.insert("LUMORA", QStringLiteral(LUMORA_PROGRAM_DIR "/lumora"));
        env.insert("STREAM", stream_file);
        pipeline.setProcessEnvironment(env);
        pipeline.setChildProcessModifier([] {
            ::signal(SIGPIPE, SIG_DFL);
            ::setpgid(0, 0);  // a group of its own, so that the test can end the whole pipeline
        });
        pipeline.start("/bin/sh", {"-c", "\"$LUMORA\" | head -c 3000000 > \"$STREAM\""});
        QVERIFY2(pipeline.waitForStarted(), qPrintable(pipeline.errorString()));
        const auto stop = qScopeGuard([&] {
            if (pipeline.state() == QProcess::Running) {
                ::kill(-static_cast<pid_t>(pipeline.processId()), SIGKILL);
            }
            pipeline.waitForFinished();
        });

        // The lines come from two threads: the output thread writes "broken pipe", the
        // window's thread the others when it handles the reports, which may be later. So each
        // line that is read is waited for.
        const QList<QByteArray> lines{"broken pipe", "摄像头启动状态：True", "窗体大小"};
        QByteArray diagnostics;
        const auto all_written = [&] {
            return std::all_of(lines.begin(), lines.end(),
                               [&](const QByteArray& line) { return diagnostics.contains(line); });
        };
        const bool ended = QTest::qWaitFor(
            [&] {
                diagnostics += pipeline.readAllStandardError();
                return all_written() || pipeline.state() != QProcess::Running;
            },
            30000);
        QVERIFY2(ended, diagnostics.constData());
        QVERIFY2(pipeline.state() == QProcess::Running, diagnostics.constData());
        QVERIFY2(all_written(), diagnostics.constData());

        QFile stream(stream_file);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        QCOMPARE(stream.size(), qint64(3000000));
        const QByteArray header = stream.readLine();
        QVERIFY2(header.startsWith("YUV4MPEG2 W1280 H720 F25:1"), header.constData());
        QCOMPARE(stream.readLine(), QByteArray("FRAME\n"));
    }

    // A reader of standard output or standard error that has gone never ends Lumora (which
    // starts under SIGPIPE's default action, as from a shell): the lines are dropped.
    void a_reader_that_goes_away_never_ends_lumora_data() {
        QTest::addColumn<int>("descriptor");  // the one whose pipe has no reader
        QTest::newRow("standard output") << STDOUT_FILENO;
        QTest::newRow("standard error") << STDERR_FILENO;
    }
    void a_reader_that_goes_away_never_ends_lumora() {
        QFETCH(int, descriptor);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString stream = dir.filePath("camera.y4m");
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        const int write_end = ends[1];
        const auto close_write_end = qScopeGuard([&] { ::close(write_end); });

        QProcess lumora;
        lumora.setProcessEnvironment(countdown_environment(dir, stream));
        lumora.setChildProcessModifier([write_end, descriptor] {
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(write_end, descriptor);
        });
        QVERIFY2(start_lumora(lumora), qPrintable(lumora.errorString()));
        const auto stop = ended_with_the_test(lumora);
        const bool counted_down = QTest::qWaitFor(
            [&] {
                const cv::Mat frame = last_frame(stream);
                return lumora.state() != QProcess::Running ||
                       (!frame.empty() && near(frame, kBesideTheTexts, kBackground));
            },
            60000);
        QVERIFY2(lumora.state() == QProcess::Running, qPrintable(how_it_ended(lumora)));
        QVERIFY(counted_down);
    }

    // A stream on standard output or standard error carries nothing but YUV4MPEG2 from its
    // first byte: Lumora's lines and Qt's messages go to the other descriptor, or nowhere when
    // both write the same pipe (2>&1).
    void a_stream_on_a_standard_descriptor_carries_no_text_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("merged");
        QTest::newRow("/dev/stderr") << "/dev/stderr" << false;
        QTest::newRow("/dev/stdout 2>&1") << "/dev/stdout" << true;
        QTest::newRow("/dev/stderr 2>&1") << "/dev/stderr" << true;
    }
    void a_stream_on_a_standard_descriptor_carries_no_text() {
        QFETCH(QString, stream);
        QFETCH(bool, merged);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess lumora;
        lumora.setProcessEnvironment(countdown_environment(dir, stream));
        lumora.setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
        if (merged) {
            lumora.setProcessChannelMode(QProcess::MergedChannels);
        }
        QVERIFY2(start_lumora(lumora), qPrintable(lumora.errorString()));
        const auto stop = ended_with_the_test(lumora);

        const bool on_output = merged || stream == "/dev/stdout";
        StreamFollower follower;
        QByteArray text;
        const bool counted_down = QTest::qWaitFor(
            [&] {
                follower.feed(on_output ? lumora.readAllStandardOutput()
                                        : lumora.readAllStandardError());
                if (!merged) {
                    text +=
                        on_output ? lumora.readAllStandardError() : lumora.readAllStandardOutput();
                }
                const cv::Mat frame = follower.last_frame();
                return follower.check.broken() || lumora.state() != QProcess::Running ||
                       (!frame.empty() && near(frame, kBesideTheTexts, kBackground));
            },
            60000);

        QVERIFY2(follower.head.startsWith("YUV4MPEG2 W1280 H720 F25:1 "),
                 follower.head.constData());
        QVERIFY2(!follower.check.broken(), follower.head.constData());
        QVERIFY2(counted_down && lumora.state() == QProcess::Running, text.constData());
        if (!merged) {
            QVERIFY2(text.contains("QStandardPaths: XDG_RUNTIME_DIR not set"), text.constData());
            QVERIFY2(text.contains("测试步骤：pushButton_start"), text.constData());
        }
    }

    // A program that starts Lumora and reads its stream through a socket pair (as Node.js,
    // socat and systemd do) hands it a socket as standard output, which cannot be opened again
    // through /dev/stdout. The stream still goes there: one header and whole frames, with no
    // text among them, and a reader that closes its end ends the output, not Lumora.
    void a_stream_on_a_standard_descriptor_that_is_a_socket_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<int>("descriptor");  // the socket
        QTest::newRow("/dev/stdout") << "/dev/stdout" << STDOUT_FILENO;
        QTest::newRow("/dev/stderr") << "/dev/stderr" << STDERR_FILENO;
    }
    void a_stream_on_a_standard_descriptor_that_is_a_socket() {
        QFETCH(QString, stream);
        QFETCH(int, descriptor);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const int given = ends[1];
        QProcess lumora;
        lumora.setProcessEnvironment(countdown_environment(dir, stream));
        lumora.setChildProcessModifier([given, descriptor] {
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(given, descriptor);
        });
        const bool started = start_lumora(lumora);
        ::close(given);
        SocketReader reader(ends[0]);
        QVERIFY2(started, qPrintable(lumora.errorString()));
        const auto stop = ended_with_the_test(lumora);

        // The text goes to the other descriptor; the countdown's steps write lines meanwhile.
        QByteArray text;
        const auto read_text = [&] {
            text += descriptor == STDOUT_FILENO ? lumora.readAllStandardError()
                                                : lumora.readAllStandardOutput();
        };
        const bool counted_down = QTest::qWaitFor(
            [&] {
                read_text();
                return lumora.state() != QProcess::Running ||
                       reader.look([](const StreamFollower& follower) {
                           const cv::Mat frame = follower.last_frame();
                           return follower.check.broken() ||
                                  (follower.check.frames() >= 50 && !frame.empty() &&
                                   near(frame, kBesideTheTexts, kBackground));
                       });
            },
            60000);
        const auto [head, broken] = reader.look([](const StreamFollower& follower) {
            return std::pair{follower.head, follower.check.broken()};
        });
        QVERIFY2(head.startsWith("YUV4MPEG2 W1280 H720 F25:1 "), head.constData());
        QVERIFY2(!broken, head.constData());
        QVERIFY2(counted_down && lumora.state() == QProcess::Running, text.constData());
        QVERIFY2(text.contains("测试步骤：pushButton_start"), text.constData());

        // The reader quits.
        reader.let_go();
        const bool reported = QTest::qWaitFor(
            [&] {
                read_text();
                return text.contains("broken pipe") || lumora.state() != QProcess::Running;
            },
            30000);
        QVERIFY2(lumora.state() == QProcess::Running, qPrintable(how_it_ended(lumora)));
        QVERIFY2(reported, text.constData());
    }

    // A standard descriptor that Lumora was started without is the null device's: no file that
    // Lumora opens later takes its number, and with it the text meant for that descriptor, and
    // a descriptor that is open keeps its own. The scripted save shows the window working
    // meanwhile.
    void a_closed_standard_descriptor_takes_no_other_file_data() {
        QTest::addColumn<QList<int>>("closed");
        QTest::newRow("standard output") << QList<int>{STDOUT_FILENO};
        QTest::newRow("standard error") << QList<int>{STDERR_FILENO};
        QTest::newRow("output and error") << QList<int>{STDOUT_FILENO, STDERR_FILENO};
        QTest::newRow("all three") << QList<int>{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    }
    void a_closed_standard_descriptor_takes_no_other_file() {
        QFETCH(QList<int>, closed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess lumora;
        QProcessEnvironment env = offscreen_environment(dir, dir.filePath("camera.y4m"));
        env.remove("XDG_RUNTIME_DIR");  // so that Qt has a message for standard error at once
        env.insert("LUMORA_TEST_STEPS", "spinBox_second=45;pushButton_save_config");
        lumora.setProcessEnvironment(env);
        lumora.setChildProcessModifier([closed] {
            for (const int fd : closed) {
                ::close(fd);
            }
        });
        QVERIFY2(start_lumora(lumora), qPrintable(lumora.errorString()));
        const auto stop = ended_with_the_test(lumora);

        QFile saved(QDir(dir.path()).filePath(".camera/config.json"));
        const bool was_saved = QTest::qWaitFor(
            [&] {
                if (lumora.state() != QProcess::Running || !saved.open(QIODevice::ReadOnly)) {
                    return lumora.state() != QProcess::Running;
                }
                const bool holds = saved.readAll().contains("\"time1\": 45");
                saved.close();
                return holds;
            },
            30000);
        QVERIFY2(was_saved && lumora.state() == QProcess::Running, "the settings were not saved");
        for (const int fd : closed) {
            const QString link = QStringLiteral("/proc/%1/fd/%2").arg(lumora.processId()).arg(fd);
            QCOMPARE(QFileInfo(link).symLinkTarget(), QStringLiteral("/dev/null"));
        }
        // A descriptor that was open keeps its own text: Qt's warning, Lumora's lines.
        const bool error_open = !closed.contains(STDERR_FILENO);
        const bool output_open = !closed.contains(STDOUT_FILENO);
        QByteArray errors;
        QByteArray lines;
        const bool each_kept_its_text = QTest::qWaitFor(
            [&] {
                errors += lumora.readAllStandardError();
                lines += lumora.readAllStandardOutput();
                return (!error_open || errors.contains("XDG_RUNTIME_DIR not set")) &&
                       (!output_open || lines.contains("测试步骤：pushButton_save_config"));
            },
            10000);
        QVERIFY2(
            each_kept_its_text,
            QByteArray("standard error:\n" + errors + "\nstandard output:\n" + lines).constData());
    }

    // A write past the file size limit (`ulimit -f`) fails as on a full disk, instead of ending
    // Lumora with SIGXFSZ: the stream file keeps its whole frames and the error says why.
    void a_file_size_limit_ends_the_output_not_lumora() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString stream = dir.filePath("camera.y4m");
        constexpr rlim_t limit = 5'000'000;  // the header and three frames, and part of a fourth
        QProcess lumora;
        QProcessEnvironment env = offscreen_environment(dir, stream);
        lumora.setProcessEnvironment(env);
        lumora.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit file_size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &file_size);
        });
        QVERIFY2(start_lumora(lumora), qPrintable(lumora.errorString()));
        const auto stop = ended_with_the_test(lumora);

        QByteArray messages;
        const bool reported = QTest::qWaitFor(
            [&] {
                messages += lumora.readAllStandardError();
                return messages.contains("Lumora output worker:") ||
                       lumora.state() != QProcess::Running;
            },
            30000);
        QVERIFY2(lumora.state() == QProcess::Running, qPrintable(how_it_ended(lumora)));
        QVERIFY2(reported, messages.constData());
        const QByteArray error = "cannot write to " + stream.toUtf8() + ": File too large";
        QVERIFY2(messages.contains(error), messages.constData());

        QFile file(stream);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 header = file.readLine().size();
        QVERIFY(header > 0);
        const qint64 record = 6 + kFrameBytes;
        QCOMPARE((file.size() - header) % record, qint64(0));
        QCOMPARE((file.size() - header) / record, qint64((limit - header) / record));
    }

    // The whole capture road on a machine without a webcam: the stand-in plays a video file,
    // the window's controls start a countdown and the capture with merging on, and the virtual
    // camera's frames carry the capture picture at its size factor in the top-left corner.
    void the_camera_carries_the_merged_capture_picture() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString video = dir.filePath("clip.avi");
        {
            cv::VideoWriter writer(video.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                                   25, cv::Size(640, 360));
            QVERIFY(writer.isOpened());
            for (int i = 0; i < 10; ++i) {
                writer.write(cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 200, 40)));  // B,G,R
            }
        }
        QImage background(kWidth, kHeight, QImage::Format_RGB32);
        background.fill(QColor(20, 40, 220));
        const QString picture = dir.filePath("background.png");
        QVERIFY(background.save(picture));
        const QString stream = dir.filePath("camera.y4m");

        QProcess lumora;
        QProcessEnvironment env = offscreen_environment(dir, stream);
        env.insert("LUMORA_CAPTURE_FILE", video);
        env.insert("LUMORA_TEST_STEPS", "spinBox_second=30;pushButton_path=" + picture +
                                            ";pushButton_start;checkBox_merge;"
                                            "comboBox_dev=Capture file: clip.avi;"
                                            "pushButton_start_dev");
        lumora.setProcessEnvironment(env);
        QVERIFY2(start_lumora(lumora), qPrintable(lumora.errorString()));

        // The capture picture: 640x360 at the default size factor 0.3, at (0, 0).
        const cv::Rect merged(10, 10, 170, 90);
        const cv::Rect beside(700, 20, 500, 80);
        cv::Mat frame;
        const bool carried = QTest::qWaitFor(
            [&] {
                frame = last_frame(stream);
                return !frame.empty() && near(frame, merged, cv::Scalar(40, 200, 40));
            },
            60000);
        const QString output = QString::fromUtf8(lumora.readAllStandardOutput());
        lumora.kill();
        lumora.waitForFinished();
        QVERIFY2(carried, qPrintable("no frame carried the capture picture; output:\n" + output));
        QVERIFY(near(frame, beside, cv::Scalar(20, 40, 220)));
        // The picture ends where its size factor puts it.
        QVERIFY(near(frame, cv::Rect(200, 10, 60, 90), cv::Scalar(20, 40, 220)));
    }
};

QTEST_GUILESS_MAIN(TestLumoraEndToEnd)
#include "tst_lumora_end_to_end.moc"
