#pragma once

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

#include "platform/capture_source.h"
#include "platform/clock.h"
#include "platform/video_device_lister.h"

namespace lumora {

// A webcam stand-in for machines without one (tests, trials): when the environment variable
// LUMORA_CAPTURE_FILE names a video file, the device list holds one extra device that plays that
// file, at its own frame rate and looped, with the file's frame size as its one size.

// The capture index of the stand-in. Negative, so that it never names a real device.
inline constexpr int kCaptureFileDeviceIndex = -2;

// The path that LUMORA_CAPTURE_FILE names, or no value when it is unset or empty.
std::optional<QString> capture_file_from_environment();

// The frame size of a video file. Throws std::runtime_error naming the file when it does not
// open as a video or names no frame size, or naming the file and the reason when the capture
// module that plays it does not load.
QSize capture_file_frame_size(const QString& path);

// Plays a video file as a capture device: open() takes only kCaptureFileDeviceIndex, the frame
// size asked for is ignored, read() delivers one frame per frame period of the file (sleeping on
// the clock until it is due, at most one period) and starts again at the first frame after the
// last. One source serves one capture pass on one thread. The player lives in the capture module
// (platform/capture_module.h); make_capture_file_source() makes one.
class CaptureFileSource : public CaptureSource {
public:
    // Rates outside this range (or none) play at kFallbackFps, which bounds each wait.
    static constexpr double kFallbackFps = 25.0;
    static constexpr double kMinFps = 5.0;
    static constexpr double kMaxFps = 240.0;

    // The frame size the file names; valid after open() (empty when it names none).
    virtual QSize frame_size() const = 0;
    // Seconds between two frames, from the file's rate; valid after open().
    virtual double frame_period() const = 0;
};

// A player of the file at `path` that waits on `clock`. Loads the capture module on the first
// call; when it does not load, the source made never opens and names why in open_failure().
std::unique_ptr<CaptureFileSource> make_capture_file_source(QString path,
                                                            std::shared_ptr<Clock> clock);

// `inner`'s device list with the stand-in for the file at `path` added last; the index probe is
// `inner`'s. The file's frame size is read on every listing, so a missing or broken file makes
// the listing fail with the file's name.
std::unique_ptr<VideoDeviceLister> with_capture_file(std::unique_ptr<VideoDeviceLister> inner,
                                                     QString path);

}  // namespace lumora
