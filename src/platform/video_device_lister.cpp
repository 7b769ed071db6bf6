#include "platform/video_device_lister.h"

#include <QCameraDevice>
#include <QCameraFormat>
#include <QMediaDevices>

#include "platform/capture_file_source.h"
#include "platform/capture_source.h"

namespace lumora {

namespace {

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
    QList<VideoInput> video_inputs() override {
        QList<VideoInput> inputs;
        for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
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
        const std::unique_ptr<CaptureSource> source = make_opencv_capture_source();
        const bool opened = source->open(index);
        source->release();
        return opened;
    }
};

}  // namespace

std::unique_ptr<VideoDeviceLister> make_platform_video_device_lister() {
    std::unique_ptr<VideoDeviceLister> lister = std::make_unique<PlatformVideoDeviceLister>();
    if (const std::optional<QString> capture_file = capture_file_from_environment()) {
        return with_capture_file(std::move(lister), *capture_file);
    }
    return lister;
}

}  // namespace lumora
