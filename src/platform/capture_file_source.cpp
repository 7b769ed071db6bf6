/*
 * Adds a video file to a device list as one extra capture device, and reads that file's frame size
 * by opening it through a capture-file source on a steady clock. with_capture_file wraps an inner
 * lister: each listing asks the inner lister first, then appends the file's device, whose one
 * frame size comes from capture_file_frame_size, so a file that fails to open throws out of the
 * listing itself.
 */
#include "platform/capture_file_source.h"

#include <QFileInfo>

#include <stdexcept>

namespace lumora {

namespace {

constexpr char kEnvironmentVariable[] = "LUMORA_CAPTURE_FILE";

class CaptureFileLister final : public VideoDeviceLister {
public:
    CaptureFileLister(std::unique_ptr<VideoDeviceLister> inner, QString path)
        : inner_(std::move(inner)), path_(std::move(path)) {}

    QList<VideoInput> video_inputs() override {
        QList<VideoInput> inputs = inner_->video_inputs();
        VideoInput file;
        file.id = QByteArrayLiteral("lumora-capture-file");
        file.description = QStringLiteral("Capture file: ") + QFileInfo(path_).fileName();
        file.position = QStringLiteral("UnspecifiedPosition");
        // Read anew on every listing, so a file replaced between listings shows its current size.
        file.frame_sizes = {capture_file_frame_size(path_)};
        file.capture_index = kCaptureFileDeviceIndex;
        inputs.append(std::move(file));
        return inputs;
    }

    // Every index, the file's own negative one included, is probed by the inner lister.
    bool capture_index_opens(int index) override { return inner_->capture_index_opens(index); }

private:
    std::unique_ptr<VideoDeviceLister> inner_;
    QString path_;
};

}  // namespace

std::optional<QString> capture_file_from_environment() {
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

QSize capture_file_frame_size(const QString& path) {
    const std::unique_ptr<CaptureFileSource> video =
        make_capture_file_source(path, std::make_shared<SteadyClock>());
    if (!video->open(kCaptureFileDeviceIndex)) {
        // An empty reason means the file did not open as a video; a non-empty one is the capture
        // module's reason it cannot play.
        const QString why = video->open_failure();
        throw std::runtime_error(
            (why.isEmpty()
                 ? QStringLiteral("The capture file does not open as a video: %1").arg(path)
                 : QStringLiteral("The capture file cannot be played: %1: %2").arg(path, why))
                .toStdString());
    }
    const QSize size = video->frame_size();
    // Released before the size check, so the player is closed even when an empty size throws.
    video->release();
    if (size.isEmpty()) {
        throw std::runtime_error(
            QStringLiteral("The capture file names no frame size: %1").arg(path).toStdString());
    }
    return size;
}

std::unique_ptr<VideoDeviceLister> with_capture_file(std::unique_ptr<VideoDeviceLister> inner,
                                                     QString path) {
    return std::make_unique<CaptureFileLister>(std::move(inner), std::move(path));
}

}  // namespace lumora
