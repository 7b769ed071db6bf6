#include "platform/v4l2loopback_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/i420.h"

namespace lumora {
namespace {

constexpr int kMaxDevices = 100;
constexpr char kLoopbackDriver[] = "v4l2 loopback";
constexpr char kLoadModuleHint[] =
    "load the kernel module: sudo modprobe v4l2loopback exclusive_caps=1 card_label=Lumora";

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

std::string format_text(const v4l2_pix_format& pix) {
    return std::to_string(pix.width) + "x" + std::to_string(pix.height) + " " +
           fourcc_text(pix.pixelformat) + " " +
           (pix.field == V4L2_FIELD_NONE ? "progressive" : "interlaced");
}

std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

std::string busy_text(const std::string& path) {
    return path + " is busy: another program is sending to it";
}

[[noreturn]] void throw_ioctl_error(const std::string& path, const char* what) {
    const int error = errno;
    if (error == EBUSY) {
        throw std::runtime_error(busy_text(path));
    }
    throw std::runtime_error(std::string("cannot set the ") + what + " of " + path + ": " +
                             std::strerror(error));
}

bool is_loopback_driver(const v4l2_capability& capability) {
    return strncmp(reinterpret_cast<const char*>(capability.driver), kLoopbackDriver,
                   sizeof(capability.driver)) == 0;
}

}  // namespace

std::shared_ptr<DeviceIo> posix_device_io() {
    return std::make_shared<PosixDeviceIo>();
}

bool is_loopback_output(const v4l2_capability& capability) {
    if (!is_loopback_driver(capability)) {
        return false;
    }
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                   ? capability.device_caps
                                   : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

v4l2_format i420_output_format(int width, int height) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = static_cast<std::uint32_t>(width);
    format.fmt.pix.sizeimage = static_cast<std::uint32_t>(i420_frame_size(width, height));
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    return format;
}

std::string format_difference(const v4l2_format& asked, const v4l2_format& returned) {
    const v4l2_pix_format& a = asked.fmt.pix;
    const v4l2_pix_format& r = returned.fmt.pix;
    // A driver may leave bytesperline or sizeimage at 0 ("derive it"); any other value must
    // match, or the frames written would be read with another layout.
    const bool same = returned.type == asked.type && r.width == a.width && r.height == a.height &&
                      r.pixelformat == a.pixelformat && r.field == a.field &&
                      (r.bytesperline == 0 || r.bytesperline == a.bytesperline) &&
                      (r.sizeimage == 0 || r.sizeimage == a.sizeimage);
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

V4l2LoopbackBackend::V4l2LoopbackBackend(QString device_directory, std::shared_ptr<DeviceIo> io)
    : device_directory_(std::move(device_directory)), io_(std::move(io)) {}

V4l2LoopbackBackend::~V4l2LoopbackBackend() {
    close();
}

void V4l2LoopbackBackend::open(int width, int height, int fps) {
    const std::string directory = device_directory_.toStdString();
    std::vector<std::string> denied;
    std::vector<std::string> refusals;  // why each loopback device that is taken could not serve
    std::vector<std::string> others;
    for (int n = 0; n < kMaxDevices; ++n) {
        const std::string path = directory + "/video" + std::to_string(n);
        const int fd = io_->open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM) {
                denied.push_back(path);
            } else if (errno == EBUSY) {
                refusals.push_back(busy_text(path));
            } else if (errno != ENOENT) {
                others.push_back(path);
            }
            continue;
        }
        v4l2_capability capability{};
        if (io_->ioctl(fd, VIDIOC_QUERYCAP, &capability) < 0 || !is_loopback_driver(capability)) {
            io_->close(fd);
            others.push_back(path);
            continue;
        }
        if (!is_loopback_output(capability)) {
            io_->close(fd);
            refusals.push_back(busy_text(path));
            continue;
        }
        // Without exclusive_caps a device in use still offers output and only refuses the
        // format, so a refusal moves on to the next device like any other busy one.
        try {
            configure(fd, path, width, height, fps);
        } catch (const std::runtime_error& refusal) {
            io_->close(fd);
            refusals.push_back(refusal.what());
            continue;
        } catch (...) {
            io_->close(fd);
            throw;
        }
        fd_ = fd;
        device_path_ = QString::fromStdString(path);
        return;
    }

    std::vector<std::string> reasons = refusals;
    if (!denied.empty()) {
        reasons.push_back("permission denied on " + join(denied) +
                          ": add your user to the \"video\" group (sudo usermod -aG video "
                          "$USER) and log in again");
    }
    if (reasons.empty()) {
        reasons.push_back(others.empty()
                              ? "no " + directory + "/video device exists; " + kLoadModuleHint
                              : "none of " + join(others) + " is a v4l2loopback device; " +
                                    kLoadModuleHint);
    }
    std::string text;
    for (const auto& reason : reasons) {
        text += (text.empty() ? "" : "; ") + reason;
    }
    throw std::runtime_error(text);
}

void V4l2LoopbackBackend::configure(int fd, const std::string& path, int width, int height,
                                    int fps) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe.numerator = 1;
    parm.parm.output.timeperframe.denominator = static_cast<std::uint32_t>(fps);
    if (io_->ioctl(fd, VIDIOC_S_PARM, &parm) < 0) {
        throw_ioctl_error(path, "frame rate");
    }
    const v4l2_format asked = i420_output_format(width, height);
    v4l2_format format = asked;
    if (io_->ioctl(fd, VIDIOC_S_FMT, &format) < 0) {
        throw_ioctl_error(path, "format");
    }
    // A device that another program is sending to answers with its own format unchanged.
    const std::string difference = format_difference(asked, format);
    if (!difference.empty()) {
        throw std::runtime_error(busy_text(path) + " (" + difference + ")");
    }
}

void V4l2LoopbackBackend::write_rgb(const cv::Mat& frame) {
    rgb_to_i420(frame, i420_);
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
    if (fd_ >= 0) {
        io_->close(fd_);
        fd_ = -1;
        device_path_.clear();
    }
}

}  // namespace lumora
