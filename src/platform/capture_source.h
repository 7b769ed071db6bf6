#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <opencv2/core/mat.hpp>

namespace lumora {

// A capture device opened by index. One source serves one capture pass on one thread.
class CaptureSource {
public:
    // Releases the device if it is still open.
    virtual ~CaptureSource() = default;
    // Opens the device with this capture index; false when it does not open.
    virtual bool open(int index) = 0;
    // Asks for a frame size; the device may deliver another one.
    virtual void set_frame_size(int width, int height) = 0;
    // Reads the next frame (8-bit B,G,R); false when no frame came.
    virtual bool read(cv::Mat& frame) = 0;
    virtual void release() = 0;
    // Why the last open() failed when that is more than "the device did not open" (for
    // instance, the capture module did not load); empty otherwise.
    virtual QString open_failure() const { return {}; }
};

// Makes a fresh, unopened source.
using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>()>;

// OpenCV's VideoCapture with its default choice of back-end. It lives in the capture module
// (platform/capture_module.h), loaded on the first call; when the module does not load, the
// source made never opens and names the reason in open_failure().
std::unique_ptr<CaptureSource> make_opencv_capture_source();

// The capture source of the program: OpenCV's for device indexes, and the capture-file stand-in
// for its own index when LUMORA_CAPTURE_FILE names a file (read when the source is made).
std::unique_ptr<CaptureSource> make_platform_capture_source();

}  // namespace lumora
