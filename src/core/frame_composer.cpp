#include "core/frame_composer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/image_conversions.h"
#include "core/resample.h"

namespace lumora {

namespace {

bool is_on(const QString& value) {
    return value == QLatin1String("on");
}

}  // namespace

std::optional<TimeUpPlacement> fit_time_up_text(int text_width, int text_height, int recorded_width,
                                                double center_x, double center_y) {
    if (text_width <= 0 || text_height <= 0 || recorded_width <= 0) {
        return std::nullopt;
    }
    const double ratio = static_cast<double>(text_width) / text_height;
    const int height = integer_part(recorded_width / ratio);
    if (height <= 0) {
        return std::nullopt;
    }
    return TimeUpPlacement{recorded_width, height,
                           QPoint(integer_part(center_x - recorded_width / 2.0),
                                  integer_part(center_y - height / 2.0))};
}

cv::Mat FrameComposer::composite_image(const cv::Mat& background_image, const QImage& video_qimage,
                                       const std::optional<QString>& countdown,
                                       const std::optional<QString>& explanation, Rgb text_color,
                                       int cam_width, int cam_height,
                                       const CompositionSettings& settings,
                                       bool countdown_is_running, const QTime& local_time) {
    // The frame is drawn on a copy in RGB from the start: an alpha channel of the background
    // never reaches the output, so it is dropped here rather than carried through every paste.
    cv::Mat frame;
    if (background_image.empty()) {
        throw std::runtime_error("composite_image: no background image");
    }
    if (background_image.type() == CV_8UC3) {
        frame = background_image.clone();
    } else if (background_image.type() == CV_8UC4) {
        cv::cvtColor(background_image, frame, cv::COLOR_RGBA2RGB);
    } else {
        throw std::runtime_error("composite_image: the background must be 8-bit RGB or RGBA");
    }
    video_draw(frame, video_qimage, cam_width, cam_height, settings);
    time_text_draw(frame, countdown, text_color, cam_width, cam_height, settings,
                   countdown_is_running, local_time);
    explanation_draw(frame, explanation, text_color, cam_width, cam_height, settings);
    return frame;
}

const FrameComposer::CachedText& FrameComposer::text_image(CachedText& cache, const TextKey& key) {
    if (!cache.key || !(*cache.key == key)) {
        cache = CachedText{};  // stays empty if drawing throws
        cache.image = renderer_.draw(key.text, key.font_file, key.font_size, key.text_color,
                                     key.stroke_fill_color, key.stroke_width);
        cache.overlay = PreparedOverlay(cache.image.rgba);
        cache.key = key;
    }
    return cache;
}

void FrameComposer::video_draw(cv::Mat& frame, const QImage& video_qimage, int cam_width,
                               int cam_height, const CompositionSettings& settings) {
    if (video_qimage.isNull() || video_qimage.width() == 0) {
        return;
    }
    const double scaled_width = video_qimage.width() * settings.video_device_image_size;
    const double scaled_height = video_qimage.height() * settings.video_device_image_size;
    // A factor that scales the picture to nothing leaves it out of the frame.
    if (!(scaled_width >= 1.0 && scaled_height >= 1.0)) {
        return;
    }
    const int width = integer_part(scaled_width);
    const int height = integer_part(scaled_height);
    CachedCapture& cache = capture_cache_;
    if (cache.source.isNull() || cache.source.cacheKey() != video_qimage.cacheKey() ||
        cache.width != width || cache.height != height) {
        cache = CachedCapture{};
        const QImage scaled = video_qimage.scaled(width, height);
        if (scaled.isNull()) {
            return;  // Qt could not allocate the scaled picture
        }
        cache.overlay = PreparedOverlay(qimage_to_image(scaled));
        cache.source = video_qimage;
        cache.width = width;
        cache.height = height;
    }
    const QPoint at = overlay_position(cam_width, cam_height, settings.video_device_pos_percentage);
    cache.overlay.paste(frame, at.x(), at.y());
}

void FrameComposer::time_text_draw(cv::Mat& frame, const std::optional<QString>& countdown,
                                   Rgb text_color, int cam_width, int cam_height,
                                   const CompositionSettings& settings, bool countdown_is_running,
                                   const QTime& local_time) {
    const QPointF pos = settings.time_text_pos_percentage;
    if (countdown.has_value()) {
        if (!countdown_is_running) {
            return;  // a stop arrived while this frame was composed: no text, record kept
        }
        const CachedText& text =
            text_image(time_text_cache_,
                       TextKey{*countdown, settings.font_file, settings.time_text_font_size,
                               text_color, settings.stroke_fill_color, settings.stroke_width});
        time_text_width_ = text.image.width;
        time_text_center_x_ = cam_width * pos.x() + text.image.width / 2.0;
        time_text_center_y_ = cam_height * pos.y() + text.image.height / 2.0;
        const QPoint at = overlay_position(cam_width, cam_height, pos);
        text.overlay.paste(frame, at.x(), at.y());
        return;
    }

    QString text;
    if (is_on(settings.checkbox_show_time_status)) {
        text = QStringLiteral("现在时间:") + local_time.toString(QStringLiteral("HH:mm:ss"));
    } else if (is_on(settings.checkbox_show_text_status)) {
        text = settings.final_text;
    } else {
        return;  // neither switch on: no time-up text
    }
    const TextKey key{text,       settings.font_file_cn,      settings.time_text_font_size,
                      text_color, settings.stroke_fill_color, settings.stroke_width};
    const CachedText& time_up = text_image(time_up_cache_, key);
    const TextImage& image = time_up.image;
    if (image.width <= 0 || image.height <= 0) {
        return;  // nothing measured: nothing to draw, and no ratio to keep
    }
    if (!time_text_width_) {
        // No countdown text has been drawn yet, so there is no width or centre to fit: the
        // time-up text goes where the countdown text would, at its own size.
        const QPoint at = overlay_position(cam_width, cam_height, pos);
        time_up.overlay.paste(frame, at.x(), at.y());
        return;
    }
    const std::optional<TimeUpPlacement> place = fit_time_up_text(
        image.width, image.height, *time_text_width_, time_text_center_x_, time_text_center_y_);
    if (!place) {
        return;  // the recorded width leaves no whole pixel row to draw
    }
    CachedTimeUp& resized = time_up_resized_;
    if (!resized.key || !(*resized.key == key) || resized.width != place->width ||
        resized.height != place->height) {
        resized = CachedTimeUp{};
        resized.overlay =
            PreparedOverlay(place->width == image.width && place->height == image.height
                                ? image.rgba  // the recorded size already: pasted unchanged
                                : resize_bicubic(image.rgba, place->width, place->height));
        resized.key = key;
        resized.width = place->width;
        resized.height = place->height;
    }
    resized.overlay.paste(frame, place->position.x(), place->position.y());
}

void FrameComposer::explanation_draw(cv::Mat& frame, const std::optional<QString>& explanation,
                                     Rgb text_color, int cam_width, int cam_height,
                                     const CompositionSettings& settings) {
    if (!explanation.has_value()) {
        return;
    }
    const CachedText& text =
        text_image(explanation_cache_,
                   TextKey{*explanation, settings.font_file_cn, settings.explanation_font_size,
                           text_color, settings.stroke_fill_color, settings.stroke_width});
    const QPoint at = overlay_position(cam_width, cam_height, settings.explanation_pos_percentage);
    text.overlay.paste(frame, at.x(), at.y());
}

}  // namespace lumora
