#include <fcntl.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <set>

#include "platform/i420.h"
#include "platform/v4l2loopback_backend.h"

using namespace lumora;

namespace {

constexpr std::uint32_t kOutputCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
constexpr std::uint32_t kCaptureCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// One /dev/videoN node as the fake kernel plays it.
struct FakeNode {
    int open_errno = 0;
    std::string driver = "v4l2 loopback";
    std::uint32_t device_caps = kOutputCaps;
    int s_parm_errno = 0;
    int s_fmt_errno = 0;
    // What S_FMT answers instead of the request (a busy device keeps its own format).
    std::optional<v4l2_pix_format> kept_format;
};

FakeNode loopback() {
    return {};
}
FakeNode webcam() {
    FakeNode node;
    node.driver = "uvcvideo";
    node.device_caps = kCaptureCaps;
    return node;
}
FakeNode in_use_loopback() {
    FakeNode node;
    node.device_caps = kCaptureCaps;
    return node;
}
FakeNode with_open_errno(int error) {
    FakeNode node;
    node.open_errno = error;
    return node;
}

class FakeDeviceIo final : public DeviceIo {
public:
    std::map<std::string, FakeNode> nodes;
    std::map<int, std::string> open_fds;
    std::vector<std::string> opened_paths;
    std::optional<v4l2_streamparm> last_parm;
    std::optional<v4l2_format> last_format;
    std::vector<int> write_errnos;  // consumed one per write() call before writes succeed
    std::size_t write_limit = 0;    // when not 0, a write takes at most this many bytes
    std::vector<QByteArray> written;
    int next_fd = 10;

    int open(const std::string& path, int flags) override {
        const auto node = nodes.find(path);
        if (node == nodes.end()) {
            errno = ENOENT;
            return -1;
        }
        if (node->second.open_errno != 0) {
            errno = node->second.open_errno;
            return -1;
        }
        if ((flags & O_ACCMODE) != O_RDWR) {
            errno = EINVAL;
            return -1;
        }
        opened_paths.push_back(path);
        open_fds[next_fd] = path;
        return next_fd++;
    }

    int ioctl(int fd, unsigned long request, void* argument) override {
        const FakeNode& node = nodes.at(open_fds.at(fd));
        if (request == VIDIOC_QUERYCAP) {
            auto* capability = static_cast<v4l2_capability*>(argument);
            *capability = {};
            std::memcpy(capability->driver, node.driver.data(),
                        std::min(node.driver.size(), sizeof(capability->driver) - 1));
            capability->capabilities = node.device_caps | V4L2_CAP_DEVICE_CAPS;
            capability->device_caps = node.device_caps;
            return 0;
        }
        if (request == VIDIOC_S_PARM) {
            last_parm = *static_cast<v4l2_streamparm*>(argument);
            return fail_with(node.s_parm_errno);
        }
        if (request == VIDIOC_S_FMT) {
            auto* format = static_cast<v4l2_format*>(argument);
            last_format = *format;
            if (node.kept_format) {
                format->fmt.pix = *node.kept_format;
            }
            return fail_with(node.s_fmt_errno);
        }
        errno = ENOTTY;
        return -1;
    }

    long write(int fd, const void* data, std::size_t size) override {
        open_fds.at(fd);
        if (!write_errnos.empty()) {
            errno = write_errnos.front();
            write_errnos.erase(write_errnos.begin());
            return -1;
        }
        const std::size_t taken = write_limit != 0 ? std::min(size, write_limit) : size;
        written.push_back(QByteArray(static_cast<const char*>(data), qsizetype(taken)));
        return static_cast<long>(taken);
    }

    void close(int fd) override { open_fds.erase(fd); }

private:
    static int fail_with(int error) {
        if (error == 0) {
            return 0;
        }
        errno = error;
        return -1;
    }
};

using Nodes = std::map<int, FakeNode>;

std::shared_ptr<FakeDeviceIo> fake_dev(const Nodes& nodes) {
    auto io = std::make_shared<FakeDeviceIo>();
    for (const auto& [n, node] : nodes) {
        io->nodes["/dev/video" + std::to_string(n)] = node;
    }
    return io;
}

QString open_error(V4l2LoopbackBackend& backend, int width = 1280, int height = 720) {
    try {
        backend.open(width, height, 25);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

const QString kLoadHint =
    "load the kernel module: sudo modprobe v4l2loopback exclusive_caps=1 card_label=Lumora";

}  // namespace

Q_DECLARE_METATYPE(Nodes)
Q_DECLARE_METATYPE(FakeNode)
Q_DECLARE_METATYPE(v4l2_pix_format)

class TestV4l2LoopbackBackend : public QObject {
    Q_OBJECT

private slots:
    void finds_the_first_loopback_device_that_accepts_output() {
        auto io =
            fake_dev({{0, webcam()}, {1, in_use_loopback()}, {3, loopback()}, {5, loopback()}});
        V4l2LoopbackBackend backend("/dev", io);

        backend.open(1280, 720, 25);

        QCOMPARE(backend.device_path(), QString("/dev/video3"));
        QCOMPARE(io->open_fds.size(), std::size_t{1});
        QCOMPARE(io->open_fds.begin()->second, std::string("/dev/video3"));
        QVERIFY(std::find(io->opened_paths.begin(), io->opened_paths.end(), "/dev/video5") ==
                io->opened_paths.end());
    }

    // Without exclusive_caps a device that another program sends to still offers output; only
    // setting the format shows that it is taken.
    void skips_a_loopback_device_that_refuses_the_format_data() {
        QTest::addColumn<FakeNode>("taken");
        FakeNode busy = loopback();
        busy.s_fmt_errno = EBUSY;
        QTest::newRow("refused as busy") << busy;
        FakeNode keeps_own = loopback();
        keeps_own.kept_format = i420_output_format(640, 480).fmt.pix;
        QTest::newRow("keeps its own format") << keeps_own;
        FakeNode rate = loopback();
        rate.s_parm_errno = EBUSY;
        QTest::newRow("rate refused as busy") << rate;
    }
    void skips_a_loopback_device_that_refuses_the_format() {
        QFETCH(FakeNode, taken);
        auto io = fake_dev({{0, taken}, {1, loopback()}});
        V4l2LoopbackBackend backend("/dev", io);

        backend.open(1280, 720, 25);

        QCOMPARE(backend.device_path(), QString("/dev/video1"));
        QCOMPARE(io->open_fds.size(), std::size_t{1});
        QCOMPARE(io->open_fds.begin()->second, std::string("/dev/video1"));
    }

    void declares_the_rate_and_asks_for_progressive_i420() {
        auto io = fake_dev({{0, loopback()}});
        V4l2LoopbackBackend backend("/dev", io);

        backend.open(1920, 1080, 25);

        QVERIFY(io->last_parm && io->last_format);
        QCOMPARE(io->last_parm->type, std::uint32_t(V4L2_BUF_TYPE_VIDEO_OUTPUT));
        QCOMPARE(io->last_parm->parm.output.timeperframe.numerator, 1u);
        QCOMPARE(io->last_parm->parm.output.timeperframe.denominator, 25u);
        const v4l2_format& format = *io->last_format;
        QCOMPARE(format.type, std::uint32_t(V4L2_BUF_TYPE_VIDEO_OUTPUT));
        QCOMPARE(format.fmt.pix.width, 1920u);
        QCOMPARE(format.fmt.pix.height, 1080u);
        QCOMPARE(format.fmt.pix.pixelformat, std::uint32_t(V4L2_PIX_FMT_YUV420));
        QCOMPARE(format.fmt.pix.field, std::uint32_t(V4L2_FIELD_NONE));
        QCOMPARE(format.fmt.pix.sizeimage, std::uint32_t(1920 * 1080 * 3 / 2));
    }

    void explains_why_no_device_opens_data() {
        QTest::addColumn<Nodes>("nodes");
        QTest::addColumn<QString>("error");
        QTest::newRow("no video device") << Nodes{} << "no /dev/video device exists; " + kLoadHint;
        QTest::newRow("only webcams")
            << Nodes{{0, webcam()}, {2, webcam()}}
            << "none of /dev/video0, /dev/video2 is a v4l2loopback device; " + kLoadHint;
        QTest::newRow("no permission")
            << Nodes{{0, webcam()}, {1, with_open_errno(EACCES)}}
            << "permission denied on /dev/video1: add your user to the \"video\" group (sudo "
               "usermod -aG video $USER) and log in again";
        QTest::newRow("loopback in use") << Nodes{{0, in_use_loopback()}}
                                         << "/dev/video0 is busy: another program is sending to it";
        QTest::newRow("open refused as busy")
            << Nodes{{4, with_open_errno(EBUSY)}}
            << "/dev/video4 is busy: another program is sending to it";
        QTest::newRow("busy and no permission")
            << Nodes{{0, in_use_loopback()}, {1, with_open_errno(EPERM)}}
            << "/dev/video0 is busy: another program is sending to it; permission denied on "
               "/dev/video1: add your user to the \"video\" group (sudo usermod -aG video $USER) "
               "and log in again";
        FakeNode parm_busy = loopback();
        parm_busy.s_parm_errno = EBUSY;
        QTest::newRow("rate refused as busy")
            << Nodes{{0, parm_busy}} << "/dev/video0 is busy: another program is sending to it";
        FakeNode fmt_busy = loopback();
        fmt_busy.s_fmt_errno = EBUSY;
        QTest::newRow("format refused as busy")
            << Nodes{{0, fmt_busy}} << "/dev/video0 is busy: another program is sending to it";
        FakeNode fmt_invalid = loopback();
        fmt_invalid.s_fmt_errno = EINVAL;
        QTest::newRow("format refused")
            << Nodes{{0, fmt_invalid}} << "cannot set the format of /dev/video0: Invalid argument";
        FakeNode keeps_own = loopback();
        keeps_own.kept_format = i420_output_format(640, 480).fmt.pix;
        keeps_own.kept_format->pixelformat = V4L2_PIX_FMT_YUYV;
        QTest::newRow("keeps its own format")
            << Nodes{{0, keeps_own}}
            << "/dev/video0 is busy: another program is sending to it (asked for 1280x720 YU12 "
               "progressive, the device keeps 640x480 YUYV progressive)";
        QTest::newRow("every loopback device taken")
            << Nodes{{0, fmt_busy}, {1, in_use_loopback()}, {2, keeps_own}}
            << "/dev/video0 is busy: another program is sending to it; /dev/video1 is busy: "
               "another program is sending to it; /dev/video2 is busy: another program is "
               "sending to it (asked for 1280x720 YU12 progressive, the device keeps 640x480 YUYV "
               "progressive)";
        FakeNode padded = loopback();
        padded.kept_format = i420_output_format(1280, 720).fmt.pix;
        padded.kept_format->bytesperline = 1344;
        QTest::newRow("pads its rows")
            << Nodes{{0, padded}}
            << "/dev/video0 is busy: another program is sending to it (asked for 1280x720 YU12 "
               "progressive, the device keeps 1280x720 YU12 progressive with 1344 bytes per line "
               "in frames of 1382400 bytes)";
    }
    void explains_why_no_device_opens() {
        QFETCH(Nodes, nodes);
        QFETCH(QString, error);
        auto io = fake_dev(nodes);
        V4l2LoopbackBackend backend("/dev", io);

        QCOMPARE(open_error(backend), error);
        QVERIFY(io->open_fds.empty());
        QCOMPARE(backend.device_path(), QString());
    }

    void accepts_only_the_format_it_asked_for_data() {
        QTest::addColumn<v4l2_pix_format>("returned");
        QTest::addColumn<bool>("accepted");
        const v4l2_pix_format asked = i420_output_format(1280, 720).fmt.pix;
        QTest::newRow("same") << asked << true;
        v4l2_pix_format derived = asked;
        derived.bytesperline = 0;
        derived.sizeimage = 0;
        QTest::newRow("sizes left to the driver") << derived << true;
        v4l2_pix_format colorspace = asked;
        colorspace.colorspace = V4L2_COLORSPACE_REC709;
        QTest::newRow("other colour space") << colorspace << true;
        v4l2_pix_format width = asked;
        width.width = 1920;
        QTest::newRow("other width") << width << false;
        v4l2_pix_format height = asked;
        height.height = 1080;
        QTest::newRow("other height") << height << false;
        v4l2_pix_format yv12 = asked;
        yv12.pixelformat = V4L2_PIX_FMT_YVU420;
        QTest::newRow("chroma planes swapped") << yv12 << false;
        v4l2_pix_format interlaced = asked;
        interlaced.field = V4L2_FIELD_INTERLACED;
        QTest::newRow("interlaced") << interlaced << false;
        v4l2_pix_format padded = asked;
        padded.bytesperline = 1344;
        QTest::newRow("padded rows") << padded << false;
        v4l2_pix_format bigger = asked;
        bigger.sizeimage += 4096;
        QTest::newRow("bigger frames") << bigger << false;
    }
    void accepts_only_the_format_it_asked_for() {
        QFETCH(v4l2_pix_format, returned);
        QFETCH(bool, accepted);
        const v4l2_format asked = i420_output_format(1280, 720);
        v4l2_format answer = asked;
        answer.fmt.pix = returned;
        QCOMPARE(format_difference(asked, answer).empty(), accepted);
    }

    void recognises_loopback_output_capabilities() {
        v4l2_capability capability{};
        std::strcpy(reinterpret_cast<char*>(capability.driver), "v4l2 loopback");
        capability.capabilities = V4L2_CAP_VIDEO_OUTPUT;
        QVERIFY(is_loopback_output(capability));
        capability.capabilities =
            V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        capability.device_caps = V4L2_CAP_VIDEO_CAPTURE;
        QVERIFY(!is_loopback_output(capability));
        capability.device_caps = V4L2_CAP_VIDEO_OUTPUT;
        QVERIFY(is_loopback_output(capability));
        std::strcpy(reinterpret_cast<char*>(capability.driver), "v4l2 loopback2");
        QVERIFY(!is_loopback_output(capability));
    }

    void writes_each_frame_whole_as_i420() {
        auto io = fake_dev({{0, loopback()}});
        V4l2LoopbackBackend backend("/dev", io);
        backend.open(4, 2, 25);
        cv::Mat frame(2, 4, CV_8UC3);
        frame.colRange(0, 2).setTo(cv::Scalar(255, 0, 0));
        frame.colRange(2, 4).setTo(cv::Scalar(0, 0, 255));

        backend.write_rgb(frame);

        cv::Mat i420;
        rgb_to_i420(frame, i420);
        QCOMPARE(io->written.size(), std::size_t{1});
        QCOMPARE(io->written.front(),
                 QByteArray(reinterpret_cast<const char*>(i420.data), qsizetype(i420.total())));
    }

    void repeats_a_write_that_a_signal_interrupted() {
        auto io = fake_dev({{0, loopback()}});
        io->write_errnos = {EINTR, EINTR};
        V4l2LoopbackBackend backend("/dev", io);
        backend.open(4, 2, 25);

        backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0)));

        QCOMPARE(io->written.size(), std::size_t{1});
        QCOMPARE(io->written.front().size(), qsizetype(12));
    }

    void reports_a_failed_write() {
        auto io = fake_dev({{0, loopback()}});
        io->write_errnos = {ENODEV};
        V4l2LoopbackBackend backend("/dev", io);
        backend.open(4, 2, 25);
        try {
            backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0)));
            QFAIL("the write did not fail");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QString("cannot write a frame to /dev/video0: No such device"));
        }
    }

    // A v4l2loopback write is one frame: the rest of a short one must not start the next frame.
    void reports_a_write_that_took_part_of_the_frame() {
        auto io = fake_dev({{0, loopback()}});
        io->write_limit = 8;
        V4l2LoopbackBackend backend("/dev", io);
        backend.open(4, 2, 25);
        try {
            backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0)));
            QFAIL("the short write was not reported");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QString("the device /dev/video0 took 8 of the 12 bytes of a frame"));
        }
        QCOMPARE(io->written.size(), std::size_t{1});
    }

    void closes_the_device_once() {
        auto io = fake_dev({{0, loopback()}});
        {
            V4l2LoopbackBackend backend("/dev", io);
            backend.open(4, 2, 25);
            backend.close();
            QVERIFY(io->open_fds.empty());
            QCOMPARE(backend.device_path(), QString());
            backend.close();
        }
        QVERIFY(io->open_fds.empty());
    }

    void finds_nothing_in_a_directory_without_devices() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        V4l2LoopbackBackend backend(dir.path());
        QCOMPARE(open_error(backend), "no " + dir.path() + "/video device exists; " + kLoadHint);
    }

    void skips_files_that_are_no_video_devices() {
        // Regular files answer VIDIOC_QUERYCAP with ENOTTY, as non-V4L2 nodes do.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"video0", "video7"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        V4l2LoopbackBackend backend(dir.path());
        QCOMPARE(open_error(backend), "none of " + dir.path() + "/video0, " + dir.path() +
                                          "/video7 is a v4l2loopback device; " + kLoadHint);
    }
};

QTEST_GUILESS_MAIN(TestV4l2LoopbackBackend)
#include "tst_v4l2loopback_backend.moc"
