#include "platform/video_device_lister.h"

#include <QCameraDevice>
#include <QCameraFormat>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>

#include "platform/capture_file_source.h"
#include "platform/capture_source.h"

namespace lumora {

namespace {

// Maps a camera position to the text stored in VideoInput::position; UnspecifiedPosition, and any
// value the switch does not name, fall through to "UnspecifiedPosition".
QString position_text(QCameraDevice::Position position) {
    switch (position) {
        case QCameraDevice::BackFace:
            return QStringLiteral("BackFace");
        case QCameraDevice::FrontFace:
            return QStringLiteral("FrontFace");
        case QCameraDevice::UnspecifiedPosition:
            break;
    }
    return QStringLiteral("UnspecifiedPosition");
}

class PlatformVideoDeviceLister final : public VideoDeviceLister {
public:
    PlatformVideoDeviceLister(std::optional<QString> device_folder,
                              CaptureSourceFactory make_source)
        : device_folder_(std::move(device_folder)), make_source_(std::move(make_source)) {}

    QList<VideoInput> video_inputs() override {
        QList<VideoInput> inputs;
        for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
            // The two empty braces leave frame_sizes to be filled below and capture_index without
            // a value, as for every real device.
            VideoInput input{
                device.id(), device.description(), position_text(device.position()), {}, {}};
            for (const QCameraFormat& format : device.videoFormats()) {
                input.frame_sizes.append(format.resolution());
            }
            inputs.append(std::move(input));
        }
        return inputs;
    }

    bool capture_index_opens(int index) override {
        // A capture library tries each of its back-ends on an index without a device, at some
        // tenths of a second each, and warns for every one of them.
        if (device_folder_ &&
            !QFileInfo::exists(
                QDir(*device_folder_).filePath(QStringLiteral("video%1").arg(index)))) {
            // Example: index 3 with folder /dev looks for /dev/video3; without that node the
            // answer is false and no capture source is made.
            return false;
        }
        const std::unique_ptr<CaptureSource> source = make_source_();
        const bool opened = source->open(index);
        // Released whatever open returned, so a probe leaves no device held.
        source->release();
        return opened;
    }

private:
    std::optional<QString> device_folder_;
    CaptureSourceFactory make_source_;
};

// Where the capture devices' nodes lie; none on platforms that have no device nodes.
std::optional<QString> platform_device_folder() {
#if defined(__linux__)
    return QStringLiteral("/dev");
#else
    return std::nullopt;
#endif
}

}  // namespace

std::unique_ptr<VideoDeviceLister> make_video_device_lister(std::optional<QString> device_folder,
                                                            CaptureSourceFactory make_source) {
    return std::make_unique<PlatformVideoDeviceLister>(std::move(device_folder),
                                                       std::move(make_source));
}

std::unique_ptr<VideoDeviceLister> make_platform_video_device_lister() {
    std::unique_ptr<VideoDeviceLister> lister =
        make_video_device_lister(platform_device_folder(), &make_opencv_capture_source);
    // Only a named capture file wraps the lister; otherwise the plain lister is returned.
    if (const std::optional<QString> capture_file = capture_file_from_environment()) {
        return with_capture_file(std::move(lister), *capture_file);
    }
    return lister;
}

}  // namespace lumora
