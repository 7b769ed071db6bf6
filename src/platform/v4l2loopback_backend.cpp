#include "platform/v4l2loopback_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/output_resolutions.h"
#include "platform/i420.h"

namespace lumora {
namespace {

constexpr int kMaxDevices = 100;
constexpr char kLoopbackDriver[] = "v4l2 loopback";
constexpr char kLoadModuleHint[] =
    "load the kernel module: sudo modprobe v4l2loopback exclusive_caps=1 card_label=Lumora";
constexpr char kReloadModule[] =
    "sudo modprobe -r v4l2loopback && sudo modprobe v4l2loopback exclusive_caps=1 "
    "card_label=Lumora";
constexpr char kHolders[] =
    "a program that uses the camera (a browser tab, a meeting app, another sending program) or "
    "the module's keep_format option";

class PosixDeviceIo final : public DeviceIo {
public:
    int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
    int ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument);
    }
    long write(int fd, const void* data, std::size_t size) override {
        return ::write(fd, data, size);
    }
    void close(int fd) override { ::close(fd); }
};

std::string fourcc_text(std::uint32_t fourcc) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

std::string size_text(const v4l2_pix_format& pix) {
    return std::to_string(pix.width) + "x" + std::to_string(pix.height);
}

std::string format_text(const v4l2_pix_format& pix) {
    return size_text(pix) + " " + fourcc_text(pix.pixelformat) + " " +
           (pix.field == V4L2_FIELD_NONE ? "progressive" : "interlaced");
}

std::string join(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

std::string permission_text(const std::vector<std::string>& paths) {
    return "permission denied on " + join(paths) +
           ": add your user to the \"video\" group (sudo usermod -aG video $USER) and log in "
           "again";
}

std::string too_many_openers_text(const std::string& path) {
    return path + " is open in too many programs at once: close one of the programs that use it";
}

// Why a loopback device announces no output. Capture alone is a device that a sender feeds or
// whose format keep_format holds; neither is the state a sender that only wrote, without
// STREAMON, leaves behind on older drivers, which only a module reload ends.
std::string no_output_text(const std::string& path, std::uint32_t caps) {
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) != 0) {
        return path +
               " takes no frames now: another program is sending to it, or the module's "
               "keep_format option keeps the last sender's format; close the other sending "
               "program, or reload the module: " +
               kReloadModule;
    }
    return path +
           " offers neither output nor capture, a state an earlier sending program left it in: "
           "close the programs that use it and reload the module: " +
           kReloadModule;
}

std::string ioctl_refusal(const std::string& path, const char* what, int error) {
    if (error == EBUSY) {
        return path + " refused the " + what +
               " as busy: a program that sends to it or reads from it holds it; close that "
               "program";
    }
    return std::string("cannot set the ") + what + " of " + path + ": " + std::strerror(error);
}

// The device answered S_FMT with a format of its own, mostly because a program that uses the
// camera (or keep_format) holds it. Choosing the kept size is advised only where Lumora offers it.
std::string kept_format_text(const std::string& path, const v4l2_format& asked,
                             const v4l2_format& returned) {
    const v4l2_pix_format& a = asked.fmt.pix;
    const v4l2_pix_format& r = returned.fmt.pix;
    const bool same_kind = r.pixelformat == a.pixelformat && r.field == a.field;
    const bool same_size = r.width == a.width && r.height == a.height;
    if (same_kind && !same_size) {
        std::string text = path + " keeps " + size_text(r) + " because " + kHolders +
                           " holds that size: close the app that uses the camera";
        const QSize kept(static_cast<int>(r.width), static_cast<int>(r.height));
        if (output_resolution_text(kept)) {
            text += ", or choose " + size_text(r) + " as the output size";
        }
        return text;
    }
    if (!same_kind) {
        return path + " keeps " + format_text(r) + ", which Lumora does not send, because " +
               kHolders + " holds that format: close the app that uses the camera";
    }
    return path + " refused the frame layout (" + format_difference(asked, returned) + ")";
}

std::string shared_caps_warning(const std::string& path) {
    return path +
           " offers capture and output at once (v4l2loopback was loaded without "
           "exclusive_caps=1), so Chrome and Chromium-based apps do not list it; close the "
           "apps that use it and reload the module: " +
           kReloadModule;
}

bool is_loopback_driver(const v4l2_capability& capability) {
    return strncmp(reinterpret_cast<const char*>(capability.driver), kLoopbackDriver,
                   sizeof(capability.driver)) == 0;
}

}  // namespace

std::shared_ptr<DeviceIo> posix_device_io() {
    return std::make_shared<PosixDeviceIo>();
}

std::uint32_t announced_capabilities(const v4l2_capability& capability) {
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                 : capability.capabilities;
}

bool is_loopback_output(const v4l2_capability& capability) {
    return is_loopback_driver(capability) &&
           (announced_capabilities(capability) & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

v4l2_format i420_output_format(int width, int height) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    v4l2_pix_format& pix = format.fmt.pix;
    pix.width = static_cast<std::uint32_t>(width);
    pix.height = static_cast<std::uint32_t>(height);
    pix.pixelformat = V4L2_PIX_FMT_YUV420;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = static_cast<std::uint32_t>(width);
    pix.sizeimage = static_cast<std::uint32_t>(i420_frame_size(width, height));
    pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    // The magic value tells the driver that the fields after it are filled in.
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
    pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    return format;
}

std::string format_difference(const v4l2_format& asked, const v4l2_format& returned) {
    const v4l2_pix_format& a = asked.fmt.pix;
    const v4l2_pix_format& r = returned.fmt.pix;
    const bool same = returned.type == asked.type && r.width == a.width && r.height == a.height &&
                      r.pixelformat == a.pixelformat && r.field == a.field &&
                      (r.bytesperline == 0 || r.bytesperline == a.bytesperline) &&
                      (r.sizeimage == 0 || r.sizeimage >= a.sizeimage);
    if (same) {
        return {};
    }
    std::string text = "asked for " + format_text(a) + ", the device keeps " + format_text(r);
    if (format_text(a) == format_text(r)) {
        text += " with " + std::to_string(r.bytesperline) + " bytes per line in frames of " +
                std::to_string(r.sizeimage) + " bytes";
    }
    return text;
}

std::string LastLoopbackDevice::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void LastLoopbackDevice::remember(const std::string& path) {
    std::lock_guard lock(mutex_);
    path_ = path;
}

std::shared_ptr<LastLoopbackDevice> process_last_loopback_device() {
    static const auto last = std::make_shared<LastLoopbackDevice>();
    return last;
}

V4l2LoopbackBackend::V4l2LoopbackBackend(QString device_directory, std::shared_ptr<DeviceIo> io,
                                         std::shared_ptr<LastLoopbackDevice> last_device)
    : device_directory_(std::move(device_directory)),
      io_(std::move(io)),
      last_device_(std::move(last_device)) {}

V4l2LoopbackBackend::~V4l2LoopbackBackend() {
    close();
}

void V4l2LoopbackBackend::open(int width, int height, int fps) {
    const std::string directory = device_directory_.toStdString();
    std::vector<std::string> paths;
    for (int n = 0; n < kMaxDevices; ++n) {
        paths.push_back(directory + "/video" + std::to_string(n));
    }

    // Stay on the device sent to before: apps that use the camera watch that one, and moving
    // to another when it refuses (say, a new size while a meeting app holds the old one) would
    // leave them showing a still picture. Only a device that is gone (or no longer a loopback
    // device) is given up, for the first that serves.
    const std::string last = last_device_->path();
    if (std::find(paths.begin(), paths.end(), last) != paths.end()) {
        const Attempt attempt = try_device(last, width, height, fps);
        if (attempt.outcome == Outcome::opened) {
            return;
        }
        const std::string stay = "; Lumora stays on " + last +
                                 ", the camera it sent to before, which apps may be watching";
        if (attempt.outcome == Outcome::refused) {
            throw std::runtime_error(attempt.reason + stay);
        }
        if (attempt.outcome == Outcome::denied) {
            throw std::runtime_error(permission_text({last}) + stay);
        }
    }

    std::vector<std::string> denied;
    std::vector<std::string> refusals;  // why each loopback device that is there could not serve
    std::vector<std::string> others;
    for (const std::string& path : paths) {
        const Attempt attempt = try_device(path, width, height, fps);
        switch (attempt.outcome) {
            case Outcome::opened:
                return;
            case Outcome::absent:
                break;
            case Outcome::denied:
                denied.push_back(path);
                break;
            case Outcome::refused:
                refusals.push_back(attempt.reason);
                break;
            case Outcome::not_loopback:
                others.push_back(path);
                break;
        }
    }

    std::vector<std::string> reasons = refusals;
    if (!denied.empty()) {
        reasons.push_back(permission_text(denied));
    }
    if (reasons.empty()) {
        reasons.push_back(others.empty()
                              ? "no " + directory + "/video device exists; " + kLoadModuleHint
                              : "none of " + join(others) + " is a v4l2loopback device; " +
                                    kLoadModuleHint);
    }
    throw std::runtime_error(join(reasons, "; "));
}

V4l2LoopbackBackend::Attempt V4l2LoopbackBackend::try_device(const std::string& path, int width,
                                                             int height, int fps) {
    const int fd = io_->open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            return {Outcome::denied, {}};
        }
        if (error == EBUSY) {
            // v4l2loopback refuses an open beyond its limit of openers with EBUSY.
            return {Outcome::refused, too_many_openers_text(path)};
        }
        return {error == ENOENT ? Outcome::absent : Outcome::not_loopback, {}};
    }
    v4l2_capability capability{};
    if (io_->ioctl(fd, VIDIOC_QUERYCAP, &capability) < 0 || !is_loopback_driver(capability)) {
        io_->close(fd);
        return {Outcome::not_loopback, {}};
    }
    const std::uint32_t caps = announced_capabilities(capability);
    if ((caps & V4L2_CAP_VIDEO_OUTPUT) == 0) {
        io_->close(fd);
        return {Outcome::refused, no_output_text(path, caps)};
    }
    // Without exclusive_caps a device in use still offers output and only refuses the format.
    try {
        configure(fd, path, width, height, fps);
    } catch (const std::runtime_error& refusal) {
        io_->close(fd);
        return {Outcome::refused, refusal.what()};
    } catch (...) {
        io_->close(fd);
        throw;
    }
    fd_ = fd;
    device_path_ = QString::fromStdString(path);
    warning_ = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0
                   ? QString::fromStdString(shared_caps_warning(path))
                   : QString();
    last_device_->remember(path);
    return {Outcome::opened, {}};
}

// The order matters to the device: the frame rate is set only once the format is ours (on a
// device that another program holds it would change what that program's camera advertises),
// and streaming starts last, so that nothing after it can fail.
void V4l2LoopbackBackend::configure(int fd, const std::string& path, int width, int height,
                                    int fps) {
    const v4l2_format asked = i420_output_format(width, height);
    v4l2_format format = asked;
    if (io_->ioctl(fd, VIDIOC_S_FMT, &format) < 0) {
        throw std::runtime_error(ioctl_refusal(path, "format", errno));
    }
    if (!format_difference(asked, format).empty()) {
        throw std::runtime_error(kept_format_text(path, asked, format));
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe.numerator = 1;
    parm.parm.output.timeperframe.denominator = static_cast<std::uint32_t>(fps);
    if (io_->ioctl(fd, VIDIOC_S_PARM, &parm) < 0) {
        throw std::runtime_error(ioctl_refusal(path, "frame rate", errno));
    }
    // Drivers up to 0.12 count only an opener that started streaming as the sender: one that
    // merely writes switches the device's output off, and its close() does not switch it on
    // again, so the device stays unusable until the module is reloaded. Later drivers refuse
    // STREAMON without requested buffers (EINVAL) and need none. Frames go by write() either
    // way, so a refusal here changes nothing for this run.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    streaming_ = io_->ioctl(fd, VIDIOC_STREAMON, &type) == 0;
}

void V4l2LoopbackBackend::write_rgb(const cv::Mat& frame) {
    rgb_to_i420(frame, i420_);
    write_again(frame);
}

void V4l2LoopbackBackend::write_changed(const cv::Mat& frame,
                                        const std::vector<cv::Rect>& changed) {
    update_i420(frame, changed, i420_);
    write_again(frame);
}

// The I420 frame that the last write_rgb made, once more.
void V4l2LoopbackBackend::write_again(const cv::Mat& /*frame*/) {
    const std::size_t size = i420_.total() * i420_.elemSize();
    long written = 0;
    do {
        written = io_->write(fd_, i420_.data, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        throw std::runtime_error("cannot write a frame to " + device_path_.toStdString() + ": " +
                                 std::strerror(errno));
    }
    if (static_cast<std::size_t>(written) != size) {
        throw std::runtime_error("the device " + device_path_.toStdString() + " took " +
                                 std::to_string(written) + " of the " + std::to_string(size) +
                                 " bytes of a frame");
    }
}

void V4l2LoopbackBackend::close() {
    if (fd_ < 0) {
        return;
    }
    if (streaming_) {
        // Hands the device back as a sender must; a failure leaves nothing else to do.
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    io_->close(fd_);
    fd_ = -1;
    device_path_.clear();
    warning_.clear();
}

}  // namespace lumora
