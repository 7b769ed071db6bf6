#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "platform/capture_source.h"
#include "platform/clock.h"
#include "segmentation/infer_of_onnx.h"

namespace lumora {

// The settings of the capture worker that the window may replace while it runs.
struct CaptureSettings {
    int video_device = 0;     // capture index, read when a pass opens the device
    QSize resolution_dev;     // requested frame size, read once per pass; empty: the device's own
    QString open_pphumanseg;  // "on" (exactly) cuts the person out; read for every frame
};

// The capture worker. Lives on its own QThread; seg_camera is connected to the thread's
// started signal and keeps the thread busy until it returns, so the window calls the flag
// slots and set_settings directly from the GUI thread (they are thread-safe) rather than
// through queued calls.
//
// It runs capture passes: open the device, read and emit frames until the device flag falls or
// a read fails, emit (true, false, null), release the device. While the run flag stays set a
// new pass follows with the settings then current; after a failed read it waits
// kReopenBackoffSeconds first.
//
// Stop protocol: to restart with new settings, set_settings(...) then
// stop_video_capture_device(); to end the worker, stop_video_capture() FIRST and
// stop_video_capture_device() second, then quit and wait for the thread.
class PreviewGate;

class CameraProcessing : public QObject {
    Q_OBJECT

public:
    static constexpr double kReopenBackoffSeconds = 0.3;

    // Both flags start true. `target_size`, `sess`, `input_name` and `label_name` build the
    // segmentation runner once (label_name becomes its output_name); `sess` may be null when
    // no model is loaded, in which case "on" ends the worker with an error at the first frame.
    CameraProcessing(int video_device, QSize resolution_dev, QString open_pphumanseg,
                     QSize target_size, std::shared_ptr<ModelSession> sess, QString input_name,
                     QString label_name, QObject* parent = nullptr);
    ~CameraProcessing() override;

    // A copy of the settings, taken under the lock. Any thread.
    CaptureSettings settings() const;
    // Replaces the settings whole, under the lock. Any thread.
    void set_settings(const CaptureSettings& settings);

    bool video_capture_is_running() const { return video_capture_is_running_; }
    bool video_capture_device_is_running() const { return video_capture_device_is_running_; }

    // The error that ended seg_camera, empty if none. Any thread.
    QString last_error() const;

    // Test seams; set before the thread starts. Default: the platform's capture sources
    // (devices by index, and the capture-file stand-in), steady clock.
    void set_capture_source_factory(CaptureSourceFactory factory);
    void set_clock(std::shared_ptr<Clock> clock);

    // Keeps at most one frame queued to the application's main thread: a frame read while the
    // previous one has not been handled there yet is left out (before segmentation), so the
    // receiver always gets a fresh frame and never a backlog. The pass and worker ends are
    // never left out. Call before the thread starts; needs a QCoreApplication.
    void gate_frames_to_main_thread();

    // An 8-bit B,G,R or B,G,R,A array as a QImage (Format_RGB888 / Format_RGBA8888) that owns
    // its pixels. Throws std::invalid_argument("不支持的图像格式：必须是 RGB 或 RGBA") otherwise.
    static QImage frame_to_qimage(const cv::Mat& cv_image);

    // No path: a zero-filled 8-bit image of img_shape (rows, columns, channels). Otherwise the
    // picture read from the path by read_picture_file (so on the GUI thread), as 8-bit B,G,R
    // without alpha, or an empty image when the file cannot be read or is refused; throws
    // std::runtime_error("The --bg_img_path is not existed: <path>") when the path does not
    // exist. Not used by Lumora's own flow.
    static cv::Mat get_bg_img(const std::optional<QString>& bg_img_path,
                              const std::array<int, 3>& img_shape);

public slots:
    // Entry method. Never throws: an error ends it with error_signal(text) followed by
    // signal(false, false, null), both flags cleared.
    void seg_camera();

    void start_video_capture();
    void stop_video_capture();
    void start_video_capture_device();
    void stop_video_capture_device();

signals:
    // (true, true, frame) per frame (Format_RGBA8888, straight alpha); (true, false, null) at
    // the end of every pass; (false, false, null) once when seg_camera ends.
    void signal(bool running, bool device_running, QImage image);
    // The error that ends seg_camera (such as "Fail to open camera"), just before the final
    // (false, false, null).
    void error_signal(QString error);

private:
    enum class PassEnd { DeviceStopped, ReadFailed };

    void run_passes();
    PassEnd capture_pass(CaptureSource& source);
    QImage process_frame(const cv::Mat& frame);
    void back_off_before_reopen();
    void end_with_error(const QString& error);

    std::atomic<bool> video_capture_is_running_{true};
    std::atomic<bool> video_capture_device_is_running_{true};

    mutable std::mutex mutex_;  // guards settings_ and last_error_, held only to copy them
    CaptureSettings settings_;
    QString last_error_;

    PaddleSegOnnx paddleseg_;
    CaptureSourceFactory source_factory_;
    std::shared_ptr<Clock> clock_;
    struct FrameGateDeleter {
        void operator()(PreviewGate* gate) const;
    };
    std::unique_ptr<PreviewGate, FrameGateDeleter> frame_gate_;  // null: every frame is sent
};

}  // namespace lumora
