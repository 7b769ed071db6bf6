/*
 * Drives V4l2LoopbackBackend against FakeDeviceIo, which plays /dev/videoN nodes of several
 * v4l2loopback driver versions, a webcam and devices other programs hold, changing each node's
 * announced capabilities as frames are written and descriptors closed. A back-end's open walks the
 * nodes in number order, asking QUERYCAP, then S_FMT, then S_PARM and STREAMON on the one it
 * keeps; write_rgb sends each frame as one I420 write, and close gives the device back. The fake
 * logs every call as a path and a request name, and calls_on picks out one device's sequence. A
 * LastLoopbackDevice shared between back-ends remembers the device sent to, so a later open
 * returns there first.
 */
#include <fcntl.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <set>

#include "platform/i420.h"
#include "platform/v4l2loopback_backend.h"

using namespace lumora;

namespace {

// Capability sets QUERYCAP reports: a device ready to be sent to, one that readers see as a
// camera, and one offering both at once.
constexpr std::uint32_t kOutputCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
constexpr std::uint32_t kCaptureCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kBothCaps = kOutputCaps | kCaptureCaps;

// One /dev/videoN node as the fake kernel plays it: by default a free v4l2loopback device of
// 0.14.0 or later, loaded with exclusive_caps=1.
struct FakeNode {
    // When not 0, open fails with this errno before any other check.
    int open_errno = 0;
    // Copied into QUERYCAP's driver field; only "v4l2 loopback" counts as a loopback device.
    std::string driver = "v4l2 loopback";
    // What QUERYCAP reports; write and close change it as the node is sent to and given back.
    std::uint32_t device_caps = kOutputCaps;
    bool exclusive_caps = true;  // false: capture and output are announced at all times
    // 0 accepts the request; anything else makes the ioctl fail with that errno.
    int s_parm_errno = 0;
    int s_fmt_errno = 0;
    // What S_FMT answers instead of the request (a device that a reader or keep_format holds
    // keeps its own format).
    std::optional<v4l2_pix_format> kept_format;
    // When not 0, S_FMT answers sizeimage rounded up to whole pages of this size (up to 0.13).
    std::uint32_t sizeimage_page = 0;
    // STREAMON without requested buffers fails with EINVAL from 0.14 on.
    int streamon_errno = EINVAL;
    // 0.12: only STREAMON makes an opener the sender. A write by any other opener switches
    // output off, and closing restores it only for a sender.
    bool sender_needs_streamon = false;
};

// A free device of 0.14 or later with exclusive_caps.
FakeNode loopback() {
    return {};
}
// Pages of 4096, a STREAMON that succeeds without buffers, and the rule that only STREAMON makes a
// sender.
FakeNode driver_0_12_7() {
    FakeNode node;
    node.sizeimage_page = 4096;
    node.streamon_errno = 0;
    node.sender_needs_streamon = true;
    return node;
}
// As 0.12.7, except that any opener that writes counts as the sender.
FakeNode driver_0_13_2() {
    FakeNode node;
    node.sizeimage_page = 4096;
    node.streamon_errno = 0;
    return node;
}
FakeNode driver_0_14_0() {
    return loopback();
}
// Without exclusive_caps, output and capture are announced together and never change.
FakeNode without_exclusive_caps() {
    FakeNode node;
    node.exclusive_caps = false;
    node.device_caps = kBothCaps;
    return node;
}
// Offers capture like a camera, but its driver name rules it out before any format is asked.
FakeNode webcam() {
    FakeNode node;
    node.driver = "uvcvideo";
    node.device_caps = kCaptureCaps;
    return node;
}
// exclusive_caps=1 while another program sends (or keep_format keeps its format).
FakeNode sent_to_by_another() {
    // Announces capture only, so no output is on offer to a new sender.
    FakeNode node;
    node.device_caps = kCaptureCaps;
    return node;
}
// exclusive_caps=1 on 0.12 after a sender that only wrote has closed.
FakeNode stuck() {
    // Only the streaming flag: neither output nor capture.
    FakeNode node = driver_0_12_7();
    node.device_caps = V4L2_CAP_STREAMING;
    return node;
}
FakeNode with_open_errno(int error) {
    FakeNode node;
    node.open_errno = error;
    return node;
}
// The kept format is the I420 format asked for at that size, so it differs from a request at
// another size only in size, and in pixel format when one is given.
FakeNode keeping(int width, int height, std::uint32_t pixelformat = V4L2_PIX_FMT_YUV420) {
    FakeNode node;
    node.kept_format = i420_output_format(width, height).fmt.pix;
    node.kept_format->pixelformat = pixelformat;
    return node;
}

// Names the requests the fake knows, so the log reads "/dev/video0 S_FMT"; any other request is
// logged by its number.
std::string request_name(unsigned long request) {
    switch (request) {
        case VIDIOC_QUERYCAP:
            return "QUERYCAP";
        case VIDIOC_S_FMT:
            return "S_FMT";
        case VIDIOC_S_PARM:
            return "S_PARM";
        case VIDIOC_STREAMON:
            return "STREAMON";
        case VIDIOC_STREAMOFF:
            return "STREAMOFF";
        default:
            return "ioctl " + std::to_string(request);
    }
}

// Stands in for the open, ioctl, write and close calls the back-end makes, keeping per-descriptor
// state so that capabilities change the way the node's driver version would change them.
class FakeDeviceIo final : public DeviceIo {
public:
    std::map<std::string, FakeNode> nodes;
    // Descriptor to path for descriptors still open; tests check it is empty to prove nothing was
    // left open.
    std::map<int, std::string> open_fds;
    // Every successful open in order; failed opens are not added.
    std::vector<std::string> opened_paths;
    // Every call in order, e.g. "/dev/video0 S_FMT"; write() appears once per frame.
    QStringList calls;
    // Copies of the last requests as the back-end sent them, taken before the node's answer is
    // written back or its errno applied.
    std::optional<v4l2_streamparm> last_parm;
    std::optional<v4l2_format> last_format;
    std::vector<int> write_errnos;  // consumed one per write() call before writes succeed
    std::size_t write_limit = 0;    // when not 0, a write takes at most this many bytes
    std::vector<QByteArray> written;
    // Descriptors start at 10 and only grow, so a closed number is never handed out again.
    int next_fd = 10;

    // Checks run in order: a missing path gives ENOENT, then the node's open_errno, then any
    // access mode other than O_RDWR gives EINVAL, so a back-end opening read-only or write-only
    // finds no device. Only an open that passes all three is logged.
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
        log(path, "open");
        opened_paths.push_back(path);
        open_fds[next_fd] = path;
        return next_fd++;
    }

    // open_fds.at throws std::out_of_range for a descriptor never opened or already closed. Each
    // request is logged before it is answered.
    int ioctl(int fd, unsigned long request, void* argument) override {
        const std::string& path = open_fds.at(fd);
        FakeNode& node = nodes.at(path);
        log(path, request_name(request));
        if (request == VIDIOC_QUERYCAP) {
            auto* capability = static_cast<v4l2_capability*>(argument);
            *capability = {};
            // The name is cut to leave the last byte of driver as the zero from the cleared
            // struct, so it stays a terminated string.
            std::memcpy(capability->driver, node.driver.data(),
                        std::min(node.driver.size(), sizeof(capability->driver) - 1));
            // V4L2_CAP_DEVICE_CAPS in capabilities says device_caps is filled in, so that field
            // describes this node.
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
            // The answer is written into the caller's struct even when S_FMT then fails, as a
            // device keeping its format answers with that format.
            if (node.kept_format) {
                format->fmt.pix = *node.kept_format;
            }
            // Rounded up to whole pages: with 4096 and 1280x720 I420, 1382400 bytes are 337.5
            // pages, so the answer is 338 pages, 1384448 bytes.
            if (node.sizeimage_page != 0) {
                std::uint32_t& size = format->fmt.pix.sizeimage;
                size = (size + node.sizeimage_page - 1) / node.sizeimage_page * node.sizeimage_page;
            }
            return fail_with(node.s_fmt_errno);
        }
        if (request == VIDIOC_STREAMON || request == VIDIOC_STREAMOFF) {
            // Only the output buffer type is accepted, for STREAMOFF as well; after that check
            // STREAMOFF always succeeds.
            if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                return fail_with(EINVAL);
            }
            if (request == VIDIOC_STREAMOFF) {
                return 0;
            }
            // EINVAL by default, as from 0.14 on; only a successful STREAMON makes the descriptor
            // a sender and flips the node to capture.
            if (node.streamon_errno != 0) {
                return fail_with(node.streamon_errno);
            }
            senders.insert(fd);
            announce_sending(node);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }

    long write(int fd, const void* data, std::size_t size) override {
        const std::string& path = open_fds.at(fd);
        FakeNode& node = nodes.at(path);
        log(path, "write");
        // Queued errors are taken first, one per call; a write failed this way is still logged but
        // neither marks a writer nor records bytes.
        if (!write_errnos.empty()) {
            errno = write_errnos.front();
            write_errnos.erase(write_errnos.begin());
            return -1;
        }
        writers.insert(fd);
        // On 0.12 a write from a descriptor that never streamed switches output off, leaving only
        // the streaming flag under exclusive_caps; any other write announces capture.
        if (node.sender_needs_streamon && senders.count(fd) == 0) {
            if (node.exclusive_caps) {
                node.device_caps = V4L2_CAP_STREAMING;
            }
        } else {
            announce_sending(node);
        }
        // With write_limit 8 and a 12-byte frame, 8 bytes are taken and 8 is returned, so the
        // back-end sees a short write.
        const std::size_t taken = write_limit != 0 ? std::min(size, write_limit) : size;
        written.push_back(QByteArray(static_cast<const char*>(data), qsizetype(taken)));
        return static_cast<long>(taken);
    }

    void close(int fd) override {
        // Copied, not referenced, since the open_fds entry it comes from is erased below.
        const std::string path = open_fds.at(fd);
        FakeNode& node = nodes.at(path);
        log(path, "close");
        const bool sender = senders.count(fd) != 0;
        // A sender gives output back; a plain writer does so only where writes alone make a
        // sender. A descriptor that only probed leaves the capabilities as they were, which is how
        // a passed-over device stays as it was found.
        const bool restores = sender || (writers.count(fd) != 0 && !node.sender_needs_streamon);
        if (restores && node.exclusive_caps) {
            node.device_caps = kOutputCaps;
        }
        senders.erase(fd);
        writers.erase(fd);
        open_fds.erase(fd);
    }

private:
    // Keyed by descriptor and cleared on close, so a later open of the same node starts with
    // neither role.
    std::set<int> senders;  // STREAMON succeeded
    std::set<int> writers;

    void log(const std::string& path, const std::string& call) {
        calls << QString::fromStdString(path + " " + call);
    }
    // With exclusive_caps a device that is sent to becomes a camera for readers only.
    static void announce_sending(FakeNode& node) {
        if (node.exclusive_caps) {
            node.device_caps = kCaptureCaps;
        }
    }
    // 0 means the request succeeds; any other value is set in errno and -1 returned.
    static int fail_with(int error) {
        if (error == 0) {
            return 0;
        }
        errno = error;
        return -1;
    }
};

using Nodes = std::map<int, FakeNode>;

// Node n is put at "/dev/video" plus n, so the back-end is built with "/dev" as its folder.
std::shared_ptr<FakeDeviceIo> fake_dev(const Nodes& nodes) {
    auto io = std::make_shared<FakeDeviceIo>();
    for (const auto& [n, node] : nodes) {
        io->nodes["/dev/video" + std::to_string(n)] = node;
    }
    return io;
}

// A back-end that has not sent in this process yet, whatever earlier tests did.
std::shared_ptr<LastLoopbackDevice> first_open() {
    return std::make_shared<LastLoopbackDevice>();
}

// Opens at 25 frames a second and turns a std::runtime_error into its message; an empty string
// means the open succeeded. Other exception types are not caught.
QString open_error(V4l2LoopbackBackend& backend, int width = 1280, int height = 720) {
    try {
        backend.open(width, height, 25);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The calls made on one device, without its path.
QStringList calls_on(const FakeDeviceIo& io, const QString& path) {
    QStringList found;
    for (const QString& call : io.calls) {
        if (call.startsWith(path + " ")) {
            found << call.mid(path.size() + 1);
        }
    }
    return found;
}

// Expected error texts are assembled from these pieces, with a device path put in front of kSentTo
// and kStuck and a refusal in front of kBusy.
const QString kLoadHint =
    "load the kernel module: sudo modprobe v4l2loopback exclusive_caps=1 card_label=Lumora";
const QString kReload =
    "sudo modprobe -r v4l2loopback && sudo modprobe v4l2loopback exclusive_caps=1 "
    "card_label=Lumora";
const QString kHolders =
    "a program that uses the camera (a browser tab, a meeting app, another sending program) or "
    "the module's keep_format option";
const QString kSentTo =
    " takes no frames now: another program is sending to it, or the module's keep_format "
    "option keeps the last sender's format; close the other sending program, or reload the "
    "module: " +
    kReload;
const QString kStuck =
    " offers neither output nor capture, a state an earlier sending program left it in: close "
    "the programs that use it and reload the module: " +
    kReload;
const QString kBusy =
    " as busy: a program that sends to it or reads from it holds it; close that program";
const QString kStays = ", the camera it sent to before, which apps may be watching";

}  // namespace

// QTest data columns need these types registered with the metatype system.
Q_DECLARE_METATYPE(Nodes)
Q_DECLARE_METATYPE(FakeNode)
Q_DECLARE_METATYPE(v4l2_pix_format)

class TestV4l2LoopbackBackend : public QObject {
    Q_OBJECT

private slots:
    // video0 fails on its driver name and video1 on its capabilities; video3 is kept and the
    // search stops there, so video5 is never opened. Only one descriptor stays open: every node
    // passed over is closed.
    void finds_the_first_loopback_device_that_accepts_output() {
        auto io =
            fake_dev({{0, webcam()}, {1, sent_to_by_another()}, {3, loopback()}, {5, loopback()}});
        V4l2LoopbackBackend backend("/dev", io, first_open());

        backend.open(1280, 720, 25);

        QCOMPARE(backend.device_path(), QString("/dev/video3"));
        QCOMPARE(io->open_fds.size(), std::size_t{1});
        QCOMPARE(io->open_fds.begin()->second, std::string("/dev/video3"));
        QVERIFY(std::find(io->opened_paths.begin(), io->opened_paths.end(), "/dev/video5") ==
                io->opened_paths.end());
    }

    // A first open passes over every loopback device that cannot serve now and leaves it as it
    // found it. Without exclusive_caps a device that another program sends to still offers
    // output; only setting the format shows that it is taken.
    void passes_over_a_loopback_device_that_cannot_serve_data() {
        QTest::addColumn<FakeNode>("taken");
        FakeNode busy = loopback();
        busy.s_fmt_errno = EBUSY;
        QTest::newRow("format refused as busy") << busy;
        QTest::newRow("keeps its own size") << keeping(640, 480);
        FakeNode rate = loopback();
        rate.s_parm_errno = EBUSY;
        QTest::newRow("rate refused as busy") << rate;
        QTest::newRow("open in too many programs") << with_open_errno(EBUSY);
        QTest::newRow("another program sends") << sent_to_by_another();
        QTest::newRow("stuck") << stuck();
    }
    // Each row makes video0 unusable in one way and expects video1 to be chosen. video0 must keep
    // the capabilities the row gave it and must never have seen STREAMON, so the probe did not
    // turn it into a sender.
    void passes_over_a_loopback_device_that_cannot_serve() {
        QFETCH(FakeNode, taken);
        auto io = fake_dev({{0, taken}, {1, loopback()}});
        V4l2LoopbackBackend backend("/dev", io, first_open());

        backend.open(1280, 720, 25);

        QCOMPARE(backend.device_path(), QString("/dev/video1"));
        QCOMPARE(io->open_fds.size(), std::size_t{1});
        QCOMPARE(io->open_fds.begin()->second, std::string("/dev/video1"));
        QCOMPARE(io->nodes.at("/dev/video0").device_caps, taken.device_caps);
        QVERIFY(!calls_on(*io, "/dev/video0").contains("STREAMON"));
    }

    // The frame rate follows an accepted format: set on a device that another program holds,
    // it would change what that program's camera advertises.
    void sets_the_rate_only_after_the_format_is_accepted_data() {
        QTest::addColumn<FakeNode>("taken");
        QTest::addColumn<QStringList>("calls");
        // A kept format or a refused S_FMT ends the probe at once and closes the device, so no
        // S_PARM reaches a device another program holds.
        QTest::newRow("kept format")
            << keeping(640, 480) << QStringList{"open", "QUERYCAP", "S_FMT", "close"};
        FakeNode busy = loopback();
        busy.s_fmt_errno = EBUSY;
        QTest::newRow("format refused")
            << busy << QStringList{"open", "QUERYCAP", "S_FMT", "close"};
        // The free device stays open, so no close is logged; its STREAMON fails with the default
        // EINVAL, yet the open goes on.
        QTest::newRow("free") << loopback()
                              << QStringList{"open", "QUERYCAP", "S_FMT", "S_PARM", "STREAMON"};
    }
    void sets_the_rate_only_after_the_format_is_accepted() {
        QFETCH(FakeNode, taken);
        QFETCH(QStringList, calls);
        auto io = fake_dev({{0, taken}});
        V4l2LoopbackBackend backend("/dev", io, first_open());
        open_error(backend);
        QCOMPARE(calls_on(*io, "/dev/video0"), calls);
    }

    // 1920x1080 at 25 gives timeperframe 1/25, bytesperline 1920 (one byte per luma sample) and
    // sizeimage 1920*1080*3/2 = 3110400, the luma plane plus two quarter-size chroma planes.
    void declares_the_rate_and_asks_for_progressive_bt601_i420() {
        auto io = fake_dev({{0, loopback()}});
        V4l2LoopbackBackend backend("/dev", io, first_open());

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
        QCOMPARE(format.fmt.pix.bytesperline, 1920u);
        QCOMPARE(format.fmt.pix.sizeimage, std::uint32_t(1920 * 1080 * 3 / 2));
        // The encoding the conversion produces, declared rather than left to a default.
        QCOMPARE(format.fmt.pix.colorspace, std::uint32_t(V4L2_COLORSPACE_SMPTE170M));
        // The magic in priv tells the driver that the extended fields, ycbcr_enc and quantization
        // among them, are filled in.
        QCOMPARE(format.fmt.pix.priv, std::uint32_t(V4L2_PIX_FMT_PRIV_MAGIC));
        QCOMPARE(format.fmt.pix.ycbcr_enc, std::uint32_t(V4L2_YCBCR_ENC_601));
        QCOMPARE(format.fmt.pix.quantization, std::uint32_t(V4L2_QUANTIZATION_LIM_RANGE));
    }

    // A whole run on each driver: open, send, close, and the device is free for the next run.
    // 0.12 and 0.13 round sizeimage up to whole pages; 0.12 leaves a device that was only
    // written to without output; 0.14 on refuses STREAMON without buffers.
    void sends_and_hands_the_device_back_on_each_driver_data() {
        QTest::addColumn<FakeNode>("node");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("streams");
        QTest::newRow("0.12.7 640x480") << driver_0_12_7() << 640 << 480 << true;
        QTest::newRow("0.12.7 1280x720") << driver_0_12_7() << 1280 << 720 << true;
        QTest::newRow("0.12.7 1920x1080") << driver_0_12_7() << 1920 << 1080 << true;
        QTest::newRow("0.13.2 1280x720") << driver_0_13_2() << 1280 << 720 << true;
        QTest::newRow("0.14.0 1280x720") << driver_0_14_0() << 1280 << 720 << false;
        QTest::newRow("0.15.3 1920x1080") << driver_0_14_0() << 1920 << 1080 << false;
    }
    void sends_and_hands_the_device_back_on_each_driver() {
        QFETCH(FakeNode, node);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, streams);
        // video1 is a free fallback, yet both runs must land on video0, which proves the first run
        // left it offering output again.
        auto io = fake_dev({{0, node}, {1, loopback()}});
        // A 3-channel frame; each write is expected at width*height*3/2 bytes, e.g. 460800 for
        // 640x480, though 0.12 answers a sizeimage of 462848.
        const cv::Mat frame(height, width, CV_8UC3, cv::Scalar(10, 200, 30));

        for (int run = 0; run < 2; ++run) {
            // A new back-end and a fresh memory each run, so the second run finds video0 by
            // scanning again.
            V4l2LoopbackBackend backend("/dev", io, first_open());
            QCOMPARE(open_error(backend, width, height), QString());
            QCOMPARE(backend.device_path(), QString("/dev/video0"));
            backend.write_rgb(frame);
            backend.write_rgb(frame);
            backend.close();
        }

        // Every write is one unpadded frame, whatever buffer size the driver answered.
        QCOMPARE(io->written.size(), std::size_t{4});
        for (const QByteArray& bytes : io->written) {
            QCOMPARE(bytes.size(), qsizetype(width) * height * 3 / 2);
        }
        QCOMPARE(io->nodes.at("/dev/video0").device_caps, kOutputCaps);
        QStringList run{"open", "QUERYCAP", "S_FMT", "S_PARM", "STREAMON", "write", "write"};
        // STREAMOFF is only sent when STREAMON succeeded, which 0.14 and later refuse without
        // buffers.
        if (streams) {
            run << "STREAMOFF";
        }
        run << "close";
        QCOMPARE(calls_on(*io, "/dev/video0"), run + run);
    }

    // What the fake plays for 0.12: a sender that only writes leaves the device without output.
    void a_plain_writer_leaves_a_0_12_device_stuck() {
        auto io = fake_dev({{0, driver_0_12_7()}});
        // Opens, writes one byte and closes through the fake directly, without STREAMON, to leave
        // video0 in the stuck state the back-end must then report.
        const int fd = io->open("/dev/video0", O_RDWR);
        const char byte = 0;
        io->write(fd, &byte, 1);
        io->close(fd);
        V4l2LoopbackBackend backend("/dev", io, first_open());
        QCOMPARE(open_error(backend), "/dev/video0" + kStuck);
    }

    void explains_why_no_device_opens_data() {
        QTest::addColumn<Nodes>("nodes");
        QTest::addColumn<QString>("error");
        // With no node at all, the message names the folder the back-end searched and gives the
        // load hint.
        QTest::newRow("no video device") << Nodes{} << "no /dev/video device exists; " + kLoadHint;
        // The non-loopback nodes are all named, comma-separated, in number order.
        QTest::newRow("only webcams")
            << Nodes{{0, webcam()}, {2, webcam()}}
            << "none of /dev/video0, /dev/video2 is a v4l2loopback device; " + kLoadHint;
        // Only the denied node's advice is given; the webcam at video0 is not mentioned.
        QTest::newRow("no permission")
            << Nodes{{0, webcam()}, {1, with_open_errno(EACCES)}}
            << "permission denied on /dev/video1: add your user to the \"video\" group (sudo "
               "usermod -aG video $USER) and log in again";
        QTest::newRow("another program sends")
            << Nodes{{0, sent_to_by_another()}} << "/dev/video0" + kSentTo;
        QTest::newRow("stuck after an earlier sender")
            << Nodes{{0, stuck()}} << "/dev/video0" + kStuck;
        QTest::newRow("open in too many programs")
            << Nodes{{4, with_open_errno(EBUSY)}}
            << "/dev/video4 is open in too many programs at once: close one of the programs "
               "that use it";
        // Reasons for several devices are joined with "; " in number order; EPERM gets the same
        // advice as EACCES.
        QTest::newRow("sent to and no permission")
            << Nodes{{0, sent_to_by_another()}, {1, with_open_errno(EPERM)}}
            << "/dev/video0" + kSentTo +
                   "; permission denied on /dev/video1: add your user to the \"video\" group "
                   "(sudo usermod -aG video $USER) and log in again";
        FakeNode parm_busy = loopback();
        parm_busy.s_parm_errno = EBUSY;
        QTest::newRow("rate refused as busy")
            << Nodes{{0, parm_busy}} << "/dev/video0 refused the frame rate" + kBusy;
        FakeNode parm_invalid = loopback();
        parm_invalid.s_parm_errno = EINVAL;
        // Errors other than EBUSY are reported with the system's text for the errno.
        QTest::newRow("rate refused")
            << Nodes{{0, parm_invalid}}
            << "cannot set the frame rate of /dev/video0: Invalid argument";
        FakeNode fmt_busy = loopback();
        fmt_busy.s_fmt_errno = EBUSY;
        QTest::newRow("format refused as busy")
            << Nodes{{0, fmt_busy}} << "/dev/video0 refused the format" + kBusy;
        FakeNode fmt_invalid = loopback();
        fmt_invalid.s_fmt_errno = EINVAL;
        QTest::newRow("format refused")
            << Nodes{{0, fmt_invalid}} << "cannot set the format of /dev/video0: Invalid argument";
        // The advice to choose the kept size as the output size appears for 960x540 but not for
        // 640x480.
        QTest::newRow("size held by a reader")
            << Nodes{{0, keeping(960, 540)}}
            << "/dev/video0 keeps 960x540 because " + kHolders +
                   " holds that size: close the app that uses the camera, or choose 960x540 as "
                   "the output size";
        QTest::newRow("size that Lumora does not offer held by a reader")
            << Nodes{{0, keeping(640, 480)}}
            << "/dev/video0 keeps 640x480 because " + kHolders +
                   " holds that size: close the app that uses the camera";
        QTest::newRow("format held by a reader")
            << Nodes{{0, keeping(640, 480, V4L2_PIX_FMT_YUYV)}}
            << "/dev/video0 keeps 640x480 YUYV progressive, which Lumora does not send, "
               "because " +
                   kHolders + " holds that format: close the app that uses the camera";
        // Same size and pixel format, but rows padded to 1344 bytes; the frame size 1382400 is
        // 1280*720*3/2, from the I420 format the node keeps.
        FakeNode padded = keeping(1280, 720);
        padded.kept_format->bytesperline = 1344;
        QTest::newRow("pads its rows")
            << Nodes{{0, padded}}
            << "/dev/video0 refused the frame layout (asked for 1280x720 YU12 progressive, the "
               "device keeps 1280x720 YU12 progressive with 1344 bytes per line in frames of "
               "1382400 bytes)";
        QTest::newRow("every loopback device taken")
            << Nodes{{0, fmt_busy}, {1, sent_to_by_another()}, {2, with_open_errno(EBUSY)}}
            << "/dev/video0 refused the format" + kBusy + "; /dev/video1" + kSentTo +
                   "; /dev/video2 is open in too many programs at once: close one of the "
                   "programs that use it";
    }
    void explains_why_no_device_opens() {
        QFETCH(Nodes, nodes);
        QFETCH(QString, error);
        auto io = fake_dev(nodes);
        V4l2LoopbackBackend backend("/dev", io, first_open());

        // Whatever the failure, nothing is left open and the back-end names no device.
        QCOMPARE(open_error(backend), error);
        QVERIFY(io->open_fds.empty());
        QCOMPARE(backend.device_path(), QString());
    }

    // A device that announces capture and output at once serves ffmpeg, but Chromium-based
    // programs never list it: it is used, with advice to reload the module.
    void advises_exclusive_caps_and_sends_on_data() {
        QTest::addColumn<FakeNode>("node");
        QTest::addColumn<QString>("warning");
        QTest::newRow("without exclusive_caps")
            << without_exclusive_caps()
            << "/dev/video0 offers capture and output at once (v4l2loopback was loaded without "
               "exclusive_caps=1), so Chrome and Chromium-based apps do not list it; close the "
               "apps that use it and reload the module: " +
                   kReload;
        QTest::newRow("with exclusive_caps") << loopback() << QString();
    }
    // At 4x2 a frame is 12 bytes. The warning is only given for a node offering both at once, the
    // write still goes out, and close clears the warning.
    void advises_exclusive_caps_and_sends_on() {
        QFETCH(FakeNode, node);
        QFETCH(QString, warning);
        auto io = fake_dev({{0, node}});
        V4l2LoopbackBackend backend("/dev", io, first_open());

        backend.open(4, 2, 25);
        QCOMPARE(backend.warning(), warning);
        backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0)));
        QCOMPARE(io->written.size(), std::size_t{1});

        backend.close();
        QCOMPARE(backend.warning(), QString());
    }

    // A new output size opens the camera anew. When the device sent to before refuses (a
    // meeting app holds its size), the refusal is reported: moving on would leave the app on a
    // camera that no longer changes.
    void stays_on_the_device_it_sent_to_when_that_refuses_data() {
        QTest::addColumn<FakeNode>("now");
        QTest::addColumn<QString>("error");
        QTest::newRow("a reader holds the old size")
            << keeping(1280, 720)
            << "/dev/video0 keeps 1280x720 because " + kHolders +
                   " holds that size: close the app that uses the camera, or choose 1280x720 as "
                   "the output size; Lumora stays on /dev/video0" +
                   kStays;
        QTest::newRow("another program sends")
            << sent_to_by_another()
            << "/dev/video0" + kSentTo + "; Lumora stays on /dev/video0" + kStays;
        QTest::newRow("open in too many programs")
            << with_open_errno(EBUSY)
            << "/dev/video0 is open in too many programs at once: close one of the programs "
               "that use it; Lumora stays on /dev/video0" +
                   kStays;
        QTest::newRow("no permission any more")
            << with_open_errno(EACCES)
            << "permission denied on /dev/video0: add your user to the \"video\" group (sudo "
               "usermod -aG video $USER) and log in again; Lumora stays on /dev/video0" +
                   kStays;
    }
    void stays_on_the_device_it_sent_to_when_that_refuses() {
        QFETCH(FakeNode, now);
        QFETCH(QString, error);
        // Both nodes start free, and video1 stays free throughout, so the back-end could have
        // moved to it.
        auto io = fake_dev({{0, loopback()}, {1, loopback()}});
        const auto last = first_open();
        {
            V4l2LoopbackBackend first("/dev", io, last);
            first.open(1280, 720, 25);
            QCOMPARE(first.device_path(), QString("/dev/video0"));
        }
        io->nodes["/dev/video0"] = now;
        io->opened_paths.clear();

        V4l2LoopbackBackend again("/dev", io, last);
        QCOMPARE(open_error(again, 1920, 1080), error);

        // The vector holds video0 once when its open succeeds and is empty when the open fails;
        // video1 is never opened either way.
        QCOMPARE(io->opened_paths, std::vector<std::string>(now.open_errno == 0, "/dev/video0"));
        QVERIFY(io->open_fds.empty());
        // The device is still the one to return to once the app lets go of it.
        QCOMPARE(last->path(), std::string("/dev/video0"));
    }

    void returns_to_the_device_it_sent_to_though_a_lower_one_is_free() {
        // video0 is taken at first, so the first back-end sends to video1.
        auto io = fake_dev({{0, sent_to_by_another()}, {1, loopback()}});
        const auto last = first_open();
        {
            V4l2LoopbackBackend first("/dev", io, last);
            first.open(1280, 720, 25);
            QCOMPARE(first.device_path(), QString("/dev/video1"));
        }
        // video0 is now free and lower, yet the remembered video1 is chosen.
        io->nodes["/dev/video0"] = loopback();

        V4l2LoopbackBackend again("/dev", io, last);
        again.open(1920, 1080, 25);
        QCOMPARE(again.device_path(), QString("/dev/video1"));
    }

    void looks_anew_when_the_device_it_sent_to_is_gone_data() {
        QTest::addColumn<bool>("removed");
        QTest::newRow("module reloaded with fewer devices") << true;
        QTest::newRow("node now of another driver") << false;
    }
    void looks_anew_when_the_device_it_sent_to_is_gone() {
        QFETCH(bool, removed);
        auto io = fake_dev({{0, sent_to_by_another()}, {1, loopback()}});
        const auto last = first_open();
        {
            V4l2LoopbackBackend first("/dev", io, last);
            first.open(1280, 720, 25);
        }
        // Either way the remembered video1 is no longer a loopback device, so the search starts
        // anew; video0 is still taken, so video2 is chosen and remembered.
        if (removed) {
            io->nodes.erase("/dev/video1");
        } else {
            io->nodes["/dev/video1"] = webcam();
        }
        io->nodes["/dev/video2"] = loopback();

        V4l2LoopbackBackend again("/dev", io, last);
        again.open(1280, 720, 25);
        QCOMPARE(again.device_path(), QString("/dev/video2"));
        QCOMPARE(last->path(), std::string("/dev/video2"));
    }

    void every_back_end_of_the_process_shares_the_last_device() {
        // One object for the whole process: two calls give the same pointer.
        QVERIFY(process_last_loopback_device() != nullptr);
        QCOMPARE(process_last_loopback_device(), process_last_loopback_device());
    }

    void accepts_only_frames_it_can_write_unpadded_data() {
        QTest::addColumn<v4l2_pix_format>("returned");
        QTest::addColumn<bool>("accepted");
        // Each row changes the 1280x720 I420 request in one field and states whether the answer is
        // still usable; an empty difference means accepted.
        const v4l2_pix_format asked = i420_output_format(1280, 720).fmt.pix;
        QTest::newRow("same") << asked << true;
        v4l2_pix_format derived = asked;
        // Zeros leave the sizes to the driver and are accepted.
        derived.bytesperline = 0;
        derived.sizeimage = 0;
        QTest::newRow("sizes left to the driver") << derived << true;
        v4l2_pix_format colorspace = asked;
        colorspace.colorspace = V4L2_COLORSPACE_REC709;
        QTest::newRow("other colour space") << colorspace << true;
        v4l2_pix_format pages = asked;
        // A larger buffer is accepted; the smaller one in the last row is not.
        pages.sizeimage = 1384448;  // 1382400 rounded up to whole 4096-byte pages
        QTest::newRow("buffer rounded to whole pages") << pages << true;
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
        v4l2_pix_format smaller = asked;
        // 1382399 bytes, one short of a frame.
        smaller.sizeimage -= 1;
        QTest::newRow("smaller frames") << smaller << false;
    }
    void accepts_only_frames_it_can_write_unpadded() {
        QFETCH(v4l2_pix_format, returned);
        QFETCH(bool, accepted);
        const v4l2_format asked = i420_output_format(1280, 720);
        v4l2_format answer = asked;
        answer.fmt.pix = returned;
        QCOMPARE(format_difference(asked, answer).empty(), accepted);
    }

    void recognises_loopback_output_capabilities() {
        v4l2_capability capability{};
        // The field is unsigned char, hence the cast for strcpy; the cleared struct keeps the
        // string terminated.
        std::strcpy(reinterpret_cast<char*>(capability.driver), "v4l2 loopback");
        // Without V4L2_CAP_DEVICE_CAPS the capabilities field alone decides.
        capability.capabilities = V4L2_CAP_VIDEO_OUTPUT;
        QVERIFY(is_loopback_output(capability));
        // With the flag set, device_caps decides, though capabilities lists output too.
        capability.capabilities =
            V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        capability.device_caps = V4L2_CAP_VIDEO_CAPTURE;
        QVERIFY(!is_loopback_output(capability));
        capability.device_caps = V4L2_CAP_VIDEO_OUTPUT;
        QVERIFY(is_loopback_output(capability));
        // The driver name must match exactly; a longer name is rejected.
        std::strcpy(reinterpret_cast<char*>(capability.driver), "v4l2 loopback2");
        QVERIFY(!is_loopback_output(capability));
    }

    void writes_each_frame_whole_as_i420() {
        auto io = fake_dev({{0, loopback()}});
        V4l2LoopbackBackend backend("/dev", io, first_open());
        backend.open(4, 2, 25);
        // Two columns of one colour and two of another, so a mix-up of channels or planes changes
        // the bytes.
        cv::Mat frame(2, 4, CV_8UC3);
        frame.colRange(0, 2).setTo(cv::Scalar(255, 0, 0));
        frame.colRange(2, 4).setTo(cv::Scalar(0, 0, 255));

        backend.write_rgb(frame);

        cv::Mat i420;
        // The written bytes must equal rgb_to_i420's output, 4*2*3/2 = 12 bytes, in one write.
        rgb_to_i420(frame, i420);
        QCOMPARE(io->written.size(), std::size_t{1});
        QCOMPARE(io->written.front(),
                 QByteArray(reinterpret_cast<const char*>(i420.data), qsizetype(i420.total())));
    }

    void repeats_a_write_that_a_signal_interrupted() {
        auto io = fake_dev({{0, loopback()}});
        // The first two write calls fail with EINTR; the third succeeds, and only it records
        // bytes.
        io->write_errnos = {EINTR, EINTR};
        V4l2LoopbackBackend backend("/dev", io, first_open());
        backend.open(4, 2, 25);

        backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0)));

        QCOMPARE(io->written.size(), std::size_t{1});
        QCOMPARE(io->written.front().size(), qsizetype(12));
    }

    void reports_a_failed_write() {
        auto io = fake_dev({{0, loopback()}});
        // One failing write with ENODEV, reported with the system's text for that errno.
        io->write_errnos = {ENODEV};
        V4l2LoopbackBackend backend("/dev", io, first_open());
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
        // 8 of 12 bytes are taken; the remaining 4 must not be sent, so exactly one write is
        // recorded.
        io->write_limit = 8;
        V4l2LoopbackBackend backend("/dev", io, first_open());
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
        // A 0.12 node accepts STREAMON, so close has a STREAMOFF to send.
        auto io = fake_dev({{0, driver_0_12_7()}});
        {
            V4l2LoopbackBackend backend("/dev", io, first_open());
            backend.open(4, 2, 25);
            backend.close();
            QVERIFY(io->open_fds.empty());
            QCOMPARE(backend.device_path(), QString());
            // The second close and the destructor at the end of the block add no calls: STREAMOFF
            // and close appear once each.
            backend.close();
        }
        QVERIFY(io->open_fds.empty());
        QCOMPARE(calls_on(*io, "/dev/video0").filter(QRegularExpression("STREAMOFF|close")),
                 QStringList({"STREAMOFF", "close"}));
    }

    void finds_nothing_in_a_directory_without_devices() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // posix_device_io makes real system calls, so an empty temporary folder stands for a
        // system with no video nodes.
        V4l2LoopbackBackend backend(dir.path(), posix_device_io(), first_open());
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
        V4l2LoopbackBackend backend(dir.path(), posix_device_io(), first_open());
        // Both files are named, in number order, after their QUERYCAP fails.
        QCOMPARE(open_error(backend), "none of " + dir.path() + "/video0, " + dir.path() +
                                          "/video7 is a v4l2loopback device; " + kLoadHint);
    }
};

QTEST_GUILESS_MAIN(TestV4l2LoopbackBackend)
#include "tst_v4l2loopback_backend.moc"
