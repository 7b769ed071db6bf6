#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

#include "platform/capture_source.h"

namespace lumora {

// One video input as the platform's multimedia layer lists it.
struct VideoInput {
    QByteArray id;             // the platform's identifier of the device
    QString description;       // human-readable name
    QString position;          // the side the camera faces: "UnspecifiedPosition", "FrontFace"...
    QList<QSize> frame_sizes;  // the size of each video format, in the platform's order
    // The capture index of a stand-in device, which is opened by it without a probe; no value
    // for a real device, whose index the probe finds.
    std::optional<int> capture_index;
};

// The machine's video inputs and which capture indexes open.
class VideoDeviceLister {
public:
    virtual ~VideoDeviceLister() = default;
    // The multimedia layer's list. Call on the GUI thread: Qt's device list is not promised to
    // other threads. Throws std::runtime_error when the list cannot be taken.
    virtual QList<VideoInput> video_inputs() = 0;
    // Opens and at once releases the capture device with this index; true when it opened.
    // Any thread. Throws std::runtime_error when the probe itself fails.
    virtual bool capture_index_opens(int index) = 0;
};

// Qt Multimedia's list of video inputs and a capture probe that opens sources made by
// `make_source`, but only for capture indexes whose device node lies in `device_folder` (capture
// index N is the node "video<N>" there): an index without one does not open, and is not tried.
// No folder (a platform without device nodes): every index is tried.
std::unique_ptr<VideoDeviceLister> make_video_device_lister(std::optional<QString> device_folder,
                                                            CaptureSourceFactory make_source);

// The platform's lister: the one above with OpenCV's capture sources and the platform's device
// folder, and the capture-file stand-in added when LUMORA_CAPTURE_FILE names a file.
std::unique_ptr<VideoDeviceLister> make_platform_video_device_lister();

}  // namespace lumora
