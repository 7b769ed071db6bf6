#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTime>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "core/color.h"
#include "core/frame_composer.h"
#include "platform/clock.h"
#include "platform/virtual_camera_output.h"

namespace lumora {

// Every setting of the output worker that the window may replace while it runs. Images inside
// are never written after being handed over (cv::Mat / QImage share pixels on copy).
struct CameraStartSettings {
    QString open_auto_scaling;   // "on"/"off", stored only
    QString default_image_play;  // "on": send the default picture
    cv::Mat default_image;       // RGB, any size
    cv::Mat background_image;    // at the output resolution
    int countdown_seconds = 0;
    Rgb start_color_array{0, 0, 0};
    Rgb end_color_array{0, 0, 0};
    int num_colors = 100;
    std::optional<QString> explanation;
    QSize resolution;     // read once, when the camera opens
    QImage video_qimage;  // Format_RGBA8888 or null
    QSizeF scene_preview_size;
    CompositionSettings composition;  // fonts, sizes, positions, outline, time-up switches, text
};

// What one composed frame is made from: the arguments of FrameComposer::composite_image.
struct FrameRequest {
    cv::Mat background_image;
    QImage video_qimage;
    std::optional<QString> countdown;  // nullopt in the time-up phase
    std::optional<QString> explanation;
    Rgb text_color{0, 0, 0};
    int cam_width = 0;
    int cam_height = 0;
    CompositionSettings settings;
    bool countdown_is_running = false;
    QTime local_time;
};

// The output worker. Lives on a thread of its own whose started() signal runs
// camera_countdown(), the output loop: it opens the virtual camera once, then runs pass after
// pass (a countdown phase, then a time-up phase), sending 25 frames per second and mirroring
// them to the window as previews.
//
// Threads: the constructor, settings(), set_settings() and the flag slots are called from the
// window's thread, also while the loop runs (the loop holds its thread, so queued calls would
// never arrive). The loop copies the settings once per frame under a lock held only for the
// copy. Signals are emitted from the worker's thread.
//
// Previews (Format_RGB32): emitted only when the window does not show that picture and run
// state yet, so an unchanged frame costs the window nothing. At most one is in flight: after
// emitting a preview the worker posts a marker to the application's main thread (where the
// window lives); a later preview waits until the main thread's event loop has reached that
// marker, i.e. until the window has handled the preview, and then shows the newest frame. The
// pass end (false, false, null image) is never left out.
//
// Frames: the loop keeps 25 frames per second. A frame whose inputs equal the previous frame's
// is that frame (the composer and the resized default picture hand out the same buffer), and
// the camera sends its I420 conversion again instead of converting it anew. In the time between
// frames, when there is time to spare, the worker makes the time-up text image of the coming
// second (in the countdown's last second, the one of the switch), so that the frame where the
// wall clock's second changes goes out on time; a frame that finds it not made renders it.
// Keeps at most one preview of the output worker queued to the window. It lives in the main
// thread; the worker posts release() behind each preview it emits, so the gate opens again once
// the window's queue has reached that preview. release() is posted by name, so the queued call is
// built and delivered wholly inside Qt (whose locks ThreadSanitizer cannot see), and the only
// state shared with the worker is the atomic flag.
class PreviewGate : public QObject {
    Q_OBJECT
public:
    // Worker thread: true when no earlier preview is still queued; closes the gate.
    bool try_take() { return !in_flight_.exchange(true); }
    Q_INVOKABLE void release() { in_flight_.store(false); }

private:
    std::atomic<bool> in_flight_{false};
};

class CameraStart : public QObject {
    Q_OBJECT

public:
    static constexpr int fps = 25;  // the rate declared to the virtual camera and kept by the loop

    using BackendFactory = std::function<std::vector<std::unique_ptr<VirtualCameraBackend>>()>;
    using FrameBuilder = std::function<cv::Mat(const FrameRequest&)>;
    // Makes ahead, in the time between frames, what a later frame with this request will need;
    // returns whether it had anything to make. Never changes a frame's pixels.
    using FramePreparer = std::function<bool(const FrameRequest&)>;

    // font_file_cn becomes default_font_file(run_directory). Validates nothing.
    CameraStart(QString open_auto_scaling, const QString& run_directory, QString default_image_play,
                cv::Mat default_image, cv::Mat background_image, int countdown_seconds,
                QString checkbox_show_time_status, QString checkbox_show_text_status,
                QString final_text, std::optional<QString> explanation, int time_text_font_size,
                int explanation_font_size, QPointF time_text_pos_percentage,
                QPointF explanation_pos_percentage, QSize resolution, QString font_file,
                Rgb start_color_array, Rgb end_color_array, int num_colors, Rgb stroke_fill_color,
                int stroke_width, QImage video_qimage, double video_device_image_size,
                QPointF video_device_pos_percentage, QSizeF scene_preview_size,
                QObject* parent = nullptr);
    ~CameraStart() override;

    CameraStartSettings settings() const;           // a copy, taken under the lock
    void set_settings(const CameraStartSettings&);  // replaces the whole value under the lock

    // Seams for tests and measurements. Set them before the thread starts; the loop reads them
    // without a lock. Defaults: the steady clock, platform_backends(), QTime::currentTime and
    // the worker's own FrameComposer, which also prepares ahead unless a frame builder is set
    // without a preparer.
    void set_clock(std::shared_ptr<Clock> clock);
    void set_backend_factory(BackendFactory factory);
    void set_local_time_source(std::function<QTime()> local_time);
    void set_frame_builder(FrameBuilder builder);
    void set_frame_preparer(FramePreparer preparer);

    // How many frames of the worker's own composer made their time-up text themselves (see
    // FrameComposer::time_up_renders), on their due time rather than ahead: lets tests and
    // measurements see that preparing kept that work off the frames. Written by the loop: read
    // it once the loop has ended.
    long long time_up_renders_on_frames() const { return time_up_renders_on_frames_; }

public slots:
    // The output loop; returns when it ends. Never throws: an error ends the loop cleanly (the
    // camera closed, (false, false, null image), camera_signal(false)) and goes out through
    // error_signal.
    void camera_countdown();

    // 开始倒计时循环
    void start_countdown() { countdown_is_running = true; }
    // 关闭倒计时循环
    void stop_countdown() { countdown_is_running = false; }
    // 开始显示”时间到“循环
    void start_time_up() { time_up_is_running = true; }
    // 关闭显示“时间到”循环
    void stop_time_up() { time_up_is_running = false; }
    // 停止计时 that holds until a countdown phase takes it: the countdown phase under way, or
    // else the next one to begin, ends before its next frame. A pass sets countdown_is_running
    // as it begins, which undoes a stop_countdown() written before it; this stop is not undone.
    // Call it after start_time_up(), so that the phase that takes it goes on to the time-up
    // display.
    void stop_countdown_held() { countdown_stop_held_ = true; }
    // Withdraws a held stop that no countdown phase has taken yet: called before a restart asks
    // for a new countdown.
    void withdraw_countdown_stop() { countdown_stop_held_ = false; }
    // 虚拟摄像头总循环开启
    void start_camera() { camera_is_running = true; }
    // 虚拟摄像头总循环关闭
    void stop_camera() { camera_is_running = false; }

signals:
    // (true, false, preview) for every countdown or default-picture frame, (false, true,
    // preview) for every time-up frame, (false, false, null image) at the end of every pass and
    // when the loop ends by an error. The preview is the sent frame scaled to the preview size.
    void signal(bool, bool, QImage);
    // true once the camera has opened; false once when the loop ends, normally or by an error,
    // and also when the camera could not be opened.
    void camera_signal(bool);
    // The error that ended the loop or kept the camera closed (emitted before camera_signal),
    // and the virtual camera back-ends it concerns: the one that failed to send, or every one
    // tried when none opened; empty when the error is not the camera's (composing a frame).
    // Nothing is emitted when a stop ends the loop while the camera is still opening.
    void error_signal(QString, QStringList);
    // The open camera's advice on a set-up that sends but that some programs will not show
    // (VirtualCamera::warning): emitted once, right after camera_signal(true), when there is any.
    void warning_signal(QString);

public:
    std::atomic<bool> countdown_is_running{true};
    std::atomic<bool> time_up_is_running{true};
    std::atomic<bool> camera_is_running{true};

private:
    void output_loop();
    // The countdown phase's test before each frame; takes a held stop.
    bool countdown_goes_on();
    void end_with_error(const QString& error, const QStringList& backends);
    void default_picture_frame(VirtualCamera& camera, const CameraStartSettings& settings);
    // The default picture at the output resolution, resized once per picture and size.
    const cv::Mat& default_frame(const CameraStartSettings& settings);
    FrameRequest request_for(const CameraStartSettings& settings, std::optional<QString> countdown,
                             Rgb text_color, QTime local_time) const;
    cv::Mat compose(const CameraStartSettings& settings, std::optional<QString> countdown,
                    Rgb text_color);
    // Makes the pass's first frame before the camera opens, so that what it costs once (a long
    // reminder's rendering, a font's loading, the glyphs of the countdown and time-up texts, the
    // default picture's resizing) is done before that frame is due; the frame itself then finds
    // it made. A failure is left for that frame to report.
    void render_first_frame(const CameraStartSettings& settings);
    // Prepares the time-up text image for local_time (the wall clock of a coming second) when
    // the time left before the next frame is due (seconds, on the worker's clock) holds what
    // preparing took last time, so that preparing never delays a frame; a frame whose image is
    // not ready renders it itself. A failure is left for that frame to report.
    void prepare_time_up(const CameraStartSettings& settings, QTime local_time,
                         double next_frame_due);
    // The worker's own composer's preparation of the time-up text of this request.
    bool prepare_with_composer(const FrameRequest& request);
    // Sends frame, or the previous frame again when frame is that very buffer; returns whether
    // the frame changed.
    bool send_frame(VirtualCamera& camera, const cv::Mat& frame);
    // Emits the frame's preview when the window does not show it yet: the picture changed (or
    // an earlier change is still unshown), the run state or the preview size differs, or a pass
    // end cleared the view. At most one preview is in flight; an unchanged picture is never
    // scaled or sent again.
    void offer_preview(bool countdown_phase, bool time_up_phase, const cv::Mat& frame,
                       QSizeF preview_size, bool frame_changed);

    // Set by stop_countdown_held() and withdraw_countdown_stop() from the window's thread;
    // taken by the loop.
    std::atomic<bool> countdown_stop_held_{false};

    mutable std::mutex settings_mutex_;
    CameraStartSettings settings_;

    std::shared_ptr<Clock> clock_;
    BackendFactory backend_factory_;
    std::function<QTime()> local_time_;
    FrameBuilder frame_builder_;
    FramePreparer frame_preparer_;

    // Worker thread only.
    FrameComposer composer_;
    cv::Mat default_source_;   // the default picture that default_resized_ was made from
    cv::Mat default_resized_;  // it, at the output resolution
    cv::Mat last_sent_;        // the frame last sent, held so that its buffer stays its own
    // Seconds on the worker's clock: what the last rendering of a time-up text took, ahead of
    // time or in its frame, and what the last composition of a new frame took, which stands in
    // for it before any.
    std::optional<double> render_cost_;
    double compose_cost_ = 0.0;
    long long time_up_renders_on_frames_ = 0;
    struct ShownPreview {
        bool countdown_phase = false;
        bool time_up_phase = false;
        QSize size;
    };
    std::optional<ShownPreview> shown_preview_;  // what the last preview emitted showed
    bool preview_stale_ = true;                  // a sent frame has no preview emitted yet
    struct PreviewGateDeleter {
        void operator()(PreviewGate* gate) const;
    };
    // Null without a QCoreApplication, when nothing would ever release a preview.
    std::unique_ptr<PreviewGate, PreviewGateDeleter> preview_gate_;
};

}  // namespace lumora
