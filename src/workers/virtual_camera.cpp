#include "workers/virtual_camera.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/countdown.h"
#include "core/nearest_scale.h"
#include "core/program_files.h"
#include "core/resample.h"

namespace lumora {
namespace {

// Keeps the loop at a fixed rate without drift: the n-th frame after a start is due at
// start + n / rate, whatever each frame cost. A loop that falls more than a frame behind starts
// a new schedule at the frame just made instead of sending a burst to catch up; the next frame
// is then due one period after that one began, so a loop whose frames take longer than a period
// never idles.
class FramePacer {
public:
    FramePacer(Clock& clock, int rate)
        : clock_(clock),
          period_(1.0 / rate),
          start_(clock.monotonic_seconds()),
          frame_began_(start_) {}

    void wait_for_next_frame() {
        ++frames_;
        double deadline = start_ + static_cast<double>(frames_) * period_;
        if (clock_.monotonic_seconds() > deadline + period_) {
            start_ = frame_began_;
            frames_ = 1;
            deadline = start_ + period_;
        }
        clock_.sleep_until(deadline);
        frame_began_ = clock_.monotonic_seconds();
    }

    // When the next frame is due (seconds on the clock) on the schedule as it stands.
    double next_deadline() const { return start_ + static_cast<double>(frames_ + 1) * period_; }

private:
    Clock& clock_;
    double period_;
    double start_;
    double frame_began_;  // when the frame being made began: the end of the last wait
    long long frames_ = 0;
};

// The gradient colour for a progress from 0 up to (not including) 1, held within the pass's
// own list whatever progress or the list's length is; an empty list gives the fallback.
Rgb gradient_at(const std::vector<Rgb>& colours, double progress, Rgb fallback) {
    if (colours.empty()) {
        return fallback;
    }
    const double position = progress * static_cast<double>(colours.size());
    const double last = static_cast<double>(colours.size() - 1);
    // std::trunc then clamp in double: a huge or NaN product must not overflow the cast.
    const double index = std::isnan(position) ? 0.0 : std::clamp(std::trunc(position), 0.0, last);
    return colours[static_cast<std::size_t>(index)];
}

// The frame scaled to the preview size as QImage::scaled does with Qt's default modes (aspect
// ratio ignored, nearest neighbour), but on this thread (QImage::scaled hands large images to
// Qt's thread pool, and waking it costs more CPU than the scaling itself), and in
// Format_RGB32, which the window's raster pixmaps take without a conversion.
QImage preview_of(const cv::Mat& frame, QSizeF preview_size) {
    const QSize size = preview_size.toSize();
    if (size.isEmpty() || frame.empty()) {
        return {};
    }
    QImage preview(size, QImage::Format_RGB32);
    if (preview.isNull()) {
        return {};
    }
    const std::vector<int> columns = nearest_indices(frame.cols, size.width());
    const std::vector<int> rows = nearest_indices(frame.rows, size.height());
    for (int y = 0; y < size.height(); ++y) {
        const uchar* source = frame.ptr<uchar>(rows[static_cast<std::size_t>(y)]);
        auto* target = reinterpret_cast<QRgb*>(preview.scanLine(y));
        for (const int column : columns) {
            const uchar* pixel = source + 3 * column;
            *target++ = qRgb(pixel[0], pixel[1], pixel[2]);
        }
    }
    return preview;
}

}  // namespace

CameraStart::CameraStart(
    QString open_auto_scaling, const QString& run_directory, QString default_image_play,
    cv::Mat default_image, cv::Mat background_image, int countdown_seconds,
    QString checkbox_show_time_status, QString checkbox_show_text_status, QString final_text,
    std::optional<QString> explanation, int time_text_font_size, int explanation_font_size,
    QPointF time_text_pos_percentage, QPointF explanation_pos_percentage, QSize resolution,
    QString font_file, Rgb start_color_array, Rgb end_color_array, int num_colors,
    Rgb stroke_fill_color, int stroke_width, QImage video_qimage, double video_device_image_size,
    QPointF video_device_pos_percentage, QSizeF scene_preview_size, QObject* parent)
    : QObject(parent),
      clock_(std::make_shared<SteadyClock>()),
      backend_factory_(platform_backends),
      local_time_([] { return QTime::currentTime(); }) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        preview_gate_.reset(new PreviewGate);
        preview_gate_->moveToThread(application->thread());
    }
    settings_.open_auto_scaling = std::move(open_auto_scaling);
    settings_.default_image_play = std::move(default_image_play);
    settings_.default_image = std::move(default_image);
    settings_.background_image = std::move(background_image);
    settings_.countdown_seconds = countdown_seconds;
    settings_.start_color_array = start_color_array;
    settings_.end_color_array = end_color_array;
    settings_.num_colors = num_colors;
    settings_.explanation = std::move(explanation);
    settings_.resolution = resolution;
    settings_.video_qimage = std::move(video_qimage);
    settings_.scene_preview_size = scene_preview_size;
    CompositionSettings& composition = settings_.composition;
    composition.font_file = std::move(font_file);
    composition.font_file_cn = default_font_file(run_directory);
    composition.time_text_font_size = time_text_font_size;
    composition.explanation_font_size = explanation_font_size;
    composition.time_text_pos_percentage = time_text_pos_percentage;
    composition.explanation_pos_percentage = explanation_pos_percentage;
    composition.video_device_image_size = video_device_image_size;
    composition.video_device_pos_percentage = video_device_pos_percentage;
    composition.stroke_fill_color = stroke_fill_color;
    composition.stroke_width = stroke_width;
    composition.checkbox_show_time_status = std::move(checkbox_show_time_status);
    composition.checkbox_show_text_status = std::move(checkbox_show_text_status);
    composition.final_text = std::move(final_text);
}

CameraStart::~CameraStart() = default;

void CameraStart::PreviewGateDeleter::operator()(PreviewGate* gate) const {
    // A QObject is deleted in its own thread; from elsewhere its event loop does it.
    if (gate->thread() == QThread::currentThread()) {
        delete gate;
    } else {
        gate->deleteLater();
    }
}

CameraStartSettings CameraStart::settings() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

void CameraStart::set_settings(const CameraStartSettings& settings) {
    CameraStartSettings replaced = settings;
    {
        std::lock_guard lock(settings_mutex_);
        std::swap(settings_, replaced);
    }
    // The old value (and any pixels only it held) is released here, outside the lock.
}

void CameraStart::set_clock(std::shared_ptr<Clock> clock) {
    clock_ = std::move(clock);
}

void CameraStart::set_backend_factory(BackendFactory factory) {
    backend_factory_ = std::move(factory);
}

void CameraStart::set_local_time_source(std::function<QTime()> local_time) {
    local_time_ = std::move(local_time);
}

void CameraStart::set_frame_builder(FrameBuilder builder) {
    frame_builder_ = std::move(builder);
}

void CameraStart::set_frame_preparer(FramePreparer preparer) {
    frame_preparer_ = std::move(preparer);
}

void CameraStart::camera_countdown() {
    QString error;
    QStringList backends;
    try {
        output_loop();
        return;
    } catch (const OutputStopped&) {
        // Stopped while the camera was still opening: nothing opened, nothing to report.
        return;
    } catch (const VirtualCameraError& failure) {
        error = QString::fromUtf8(failure.what());
        backends = failure.backends();
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    } catch (...) {
        error = QStringLiteral("unknown failure in the output loop");
    }
    // The camera, a local of the loop, has been closed while the error left it.
    try {
        end_with_error(error, backends);
    } catch (...) {
        // A receiver connected directly threw; nothing may leave this slot.
    }
}

void CameraStart::output_loop() {
    Clock& clock = *clock_;
    VirtualCamera camera(backend_factory_());
    // A sink that waits (a pipe's reader) gives up as soon as the output is to stop.
    camera.set_keep_waiting([this] { return camera_is_running.load(); });
    const CameraStartSettings first = settings();
    render_first_frame(first);
    const QSize resolution = first.resolution;
    camera.open(resolution.width(), resolution.height(), fps);
    emit camera_signal(true);
    if (const QString warning = camera.warning(); !warning.isEmpty()) {
        emit warning_signal(warning);
    }

    FramePacer pacer(clock, fps);
    while (camera_is_running) {
        countdown_is_running = true;
        const CameraStartSettings pass = settings();
        const std::vector<Rgb> colours =
            gradient_color(pass.start_color_array, pass.end_color_array, pass.num_colors);
        const double start = clock.monotonic_seconds();

        while (countdown_goes_on()) {
            const CameraStartSettings current = settings();
            if (current.default_image_play == QLatin1String("on")) {
                default_picture_frame(camera, current);
                pacer.wait_for_next_frame();
                continue;
            }
            const double elapsed = clock.monotonic_seconds() - start;
            const qint64 remaining =
                std::max<qint64>(0, current.countdown_seconds - static_cast<qint64>(elapsed));
            if (remaining == 0) {
                time_up_is_running = true;
                break;
            }
            const double progress = elapsed / current.countdown_seconds;
            const Rgb colour = gradient_at(colours, progress, pass.start_color_array);
            const cv::Mat frame = compose(current, text_time(remaining), colour);
            const bool changed = send_frame(camera, frame);
            offer_preview(true, false, frame, current.scene_preview_size, changed);
            if (remaining == 1) {
                // The time-up phase begins within the second: its first text is the wall clock
                // at the switch.
                const double to_switch =
                    start + current.countdown_seconds - clock.monotonic_seconds();
                prepare_time_up(current,
                                local_time_().addMSecs(static_cast<int>(to_switch * 1000.0)),
                                pacer.next_deadline());
            }
            pacer.wait_for_next_frame();
        }
        countdown_is_running = false;

        while (time_up_is_running && camera_is_running) {
            const CameraStartSettings current = settings();
            if (current.default_image_play == QLatin1String("on")) {
                default_picture_frame(camera, current);
                pacer.wait_for_next_frame();
                continue;
            }
            const cv::Mat frame = compose(current, std::nullopt, current.end_color_array);
            const bool changed = send_frame(camera, frame);
            offer_preview(false, true, frame, current.scene_preview_size, changed);
            // The clock text that the next second will show.
            prepare_time_up(current, local_time_().addSecs(1), pacer.next_deadline());
            pacer.wait_for_next_frame();
        }
        emit signal(false, false, QImage());
        shown_preview_.reset();  // the window clears its output view at a pass end
    }
    emit camera_signal(false);
    camera.close();
}

bool CameraStart::countdown_goes_on() {
    // Only the countdown flag is cleared here, the time-up flag never set: a restart's
    // stop_time_up() written meanwhile must hold.
    if (countdown_stop_held_.exchange(false)) {
        countdown_is_running = false;
    }
    return countdown_is_running && camera_is_running;
}

void CameraStart::end_with_error(const QString& error, const QStringList& backends) {
    qWarning().noquote() << "Lumora output worker:" << error;
    emit signal(false, false, QImage());
    emit error_signal(error, backends);
    emit camera_signal(false);
}

void CameraStart::default_picture_frame(VirtualCamera& camera,
                                        const CameraStartSettings& settings) {
    const cv::Mat& frame = default_frame(settings);
    const bool changed = send_frame(camera, frame);
    offer_preview(true, false, frame, settings.scene_preview_size, changed);
}

const cv::Mat& CameraStart::default_frame(const CameraStartSettings& settings) {
    const cv::Mat& source = settings.default_image;
    const cv::Size size(settings.resolution.width(), settings.resolution.height());
    if (source.empty()) {
        throw std::runtime_error("the default picture is empty");
    }
    // The handed-over picture is never written, so the same buffer and size mean the same
    // pixels; holding default_source_ keeps that buffer from being reused meanwhile.
    if (default_source_.data != source.data || default_source_.size() != source.size() ||
        default_source_.type() != source.type() || default_resized_.size() != size) {
        // The compositor's bicubic resampler, as for every other picture of the output.
        default_resized_ =
            source.size() == size ? source : resize_bicubic(source, size.width, size.height);
        default_source_ = source;
    }
    return default_resized_;
}

FrameRequest CameraStart::request_for(const CameraStartSettings& settings,
                                      std::optional<QString> countdown, Rgb text_color,
                                      QTime local_time) const {
    return FrameRequest{settings.background_image,
                        settings.video_qimage,
                        std::move(countdown),
                        settings.explanation,
                        text_color,
                        settings.resolution.width(),
                        settings.resolution.height(),
                        settings.composition,
                        countdown_is_running.load(),
                        local_time};
}

cv::Mat CameraStart::compose(const CameraStartSettings& settings, std::optional<QString> countdown,
                             Rgb text_color) {
    const FrameRequest request =
        request_for(settings, std::move(countdown), text_color, local_time_());
    const double began = clock_->monotonic_seconds();
    if (frame_builder_) {
        cv::Mat frame = frame_builder_(request);
        if (frame.data != last_sent_.data) {
            compose_cost_ = clock_->monotonic_seconds() - began;
        }
        return frame;
    }
    const long long renders = composer_.time_up_renders();
    cv::Mat frame = composer_.composite_image(
        request.background_image, request.video_qimage, request.countdown, request.explanation,
        request.text_color, request.cam_width, request.cam_height, request.settings,
        request.countdown_is_running, request.local_time);
    if (composer_.time_up_renders() != renders) {
        // It rendered a time-up text itself: what that took beyond composing a new frame.
        render_cost_ = std::max(0.0, clock_->monotonic_seconds() - began - compose_cost_);
        ++time_up_renders_on_frames_;
    } else if (frame.data != last_sent_.data) {
        compose_cost_ = clock_->monotonic_seconds() - began;
    }
    return frame;
}

void CameraStart::render_first_frame(const CameraStartSettings& settings) {
    if (!camera_is_running) {
        return;
    }
    try {
        if (settings.default_image_play == QLatin1String("on")) {
            default_frame(settings);  // the picture resized to the output
            return;
        }
        if (frame_builder_ || settings.countdown_seconds <= 0) {
            return;
        }
        // The inputs of the first countdown frame: the whole length, the gradient's first colour.
        const std::vector<Rgb> colours = gradient_color(
            settings.start_color_array, settings.end_color_array, settings.num_colors);
        compose(settings, text_time(settings.countdown_seconds),
                gradient_at(colours, 0.0, settings.start_color_array));
        // And the glyphs of the seconds to come, and the time-up text of a pass that runs to its
        // end (a long final text's measuring and rendering would otherwise fall on the first
        // time-up frame's due time).
        composer_.prepare_glyphs(settings.composition);
        prepare_with_composer(request_for(settings, std::nullopt, settings.end_color_array,
                                          local_time_().addSecs(settings.countdown_seconds)));
    } catch (...) {
        // The first frame composes again and reports what fails.
    }
}

void CameraStart::prepare_time_up(const CameraStartSettings& settings, QTime local_time,
                                  double next_frame_due) {
    if (!camera_is_running || (frame_builder_ && !frame_preparer_)) {
        return;
    }
    // A rendering's cost varies from one text to the next (other glyphs, other widths), so the
    // time left must hold the last cost with a margin. Before any time-up text has been
    // rendered, the last new frame's composition (at least half a period) stands in for it.
    constexpr double margin = 1.25;
    const double unmeasured = std::max(compose_cost_, 0.5 / fps);
    Clock& clock = *clock_;
    const double began = clock.monotonic_seconds();
    if (began + margin * render_cost_.value_or(unmeasured) > next_frame_due) {
        // No time to spare: the frame that needs the image renders it, measuring the cost
        // afresh.
        return;
    }
    const FrameRequest request =
        request_for(settings, std::nullopt, settings.end_color_array, local_time);
    bool made = false;
    try {
        made = frame_preparer_ ? frame_preparer_(request) : prepare_with_composer(request);
    } catch (...) {
        // The frame that needs this image renders it again and reports what fails.
        return;
    }
    if (made) {
        render_cost_ = clock.monotonic_seconds() - began;
    }
}

bool CameraStart::prepare_with_composer(const FrameRequest& request) {
    return composer_.prepare_time_up(request.background_image, request.text_color,
                                     request.cam_width, request.cam_height, request.settings,
                                     request.local_time);
}

bool CameraStart::send_frame(VirtualCamera& camera, const cv::Mat& frame) {
    // Holding last_sent_ keeps its buffer from being reused, and the sources of frames (the
    // composer, the resized default picture) never write a buffer they handed out: the same
    // buffer is the same frame, and its I420 conversion is sent again.
    if (!last_sent_.empty() && frame.data == last_sent_.data && frame.size == last_sent_.size &&
        frame.type() == last_sent_.type()) {
        camera.send_again();
        return false;
    }
    // A composed frame that follows the last one sent says where it differs from it, and only
    // that part is converted.
    const std::optional<std::vector<cv::Rect>> changed =
        frame_builder_ ? std::nullopt : composer_.changes_since(frame, last_sent_);
    last_sent_.release();
    if (changed) {
        camera.send(frame, *changed);
    } else {
        camera.send(frame);
    }
    last_sent_ = frame;
    return true;
}

void CameraStart::offer_preview(bool countdown_phase, bool time_up_phase, const cv::Mat& frame,
                                QSizeF preview_size, bool frame_changed) {
    const QSize size = preview_size.toSize();
    preview_stale_ = preview_stale_ || frame_changed;
    const bool shown = shown_preview_ && shown_preview_->countdown_phase == countdown_phase &&
                       shown_preview_->time_up_phase == time_up_phase &&
                       shown_preview_->size == size;
    if (shown && !preview_stale_) {
        return;  // the window already shows this picture and this run state
    }
    if (preview_gate_ && !preview_gate_->try_take()) {
        return;  // still stale: offered again with the next frame
    }
    emit signal(countdown_phase, time_up_phase, preview_of(frame, preview_size));
    shown_preview_ = ShownPreview{countdown_phase, time_up_phase, size};
    preview_stale_ = false;
    if (preview_gate_) {
        // Queued behind the preview's own delivery to the window in the main thread's queue.
        QMetaObject::invokeMethod(preview_gate_.get(), "release", Qt::QueuedConnection);
    }
}

}  // namespace lumora
