#include "core/frame_composer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/image_conversions.h"
#include "core/resample.h"

namespace lumora {

namespace {

bool is_on(const QString& value) {
    return value == QLatin1String("on");
}

// What the time-up clock text shows before the time.
const QString kClockPrefix = QStringLiteral("现在时间:");

// Exact equality: QPointF's own operator== is fuzzy, and a position that moves by a rounding
// step can move an overlay by a pixel.
bool same_point(QPointF a, QPointF b) {
    return a.x() == b.x() && a.y() == b.y();
}

bool same_settings(const CompositionSettings& a, const CompositionSettings& b) {
    return a.font_file == b.font_file && a.font_file_cn == b.font_file_cn &&
           a.time_text_font_size == b.time_text_font_size &&
           a.explanation_font_size == b.explanation_font_size &&
           same_point(a.time_text_pos_percentage, b.time_text_pos_percentage) &&
           same_point(a.explanation_pos_percentage, b.explanation_pos_percentage) &&
           a.video_device_image_size == b.video_device_image_size &&
           same_point(a.video_device_pos_percentage, b.video_device_pos_percentage) &&
           a.stroke_fill_color == b.stroke_fill_color && a.stroke_width == b.stroke_width &&
           a.checkbox_show_time_status == b.checkbox_show_time_status &&
           a.checkbox_show_text_status == b.checkbox_show_text_status &&
           a.final_text == b.final_text;
}

// The frame as seen from a text image pasted at `at`: the region of the image that can land in
// it. A long text is rendered only there.
cv::Rect frame_window(QPoint at, const cv::Mat& frame) {
    return cv::Rect(-at.x(), -at.y(), frame.cols, frame.rows);
}

// The capture picture's pixels as R,G,B,A or R,G,B: the picture's own when it has one of those
// formats (the Mat then lives no longer than the picture), a converted copy otherwise.
cv::Mat capture_pixels(const QImage& picture) {
    const QImage::Format format = picture.format();
    if (format == QImage::Format_RGBA8888 || format == QImage::Format_RGB888) {
        return cv::Mat(picture.height(), picture.width(),
                       format == QImage::Format_RGBA8888 ? CV_8UC4 : CV_8UC3,
                       const_cast<uchar*>(picture.constBits()),
                       static_cast<std::size_t>(picture.bytesPerLine()));
    }
    return qimage_to_image(picture);
}

// The same buffer, size and layout: a handed-over picture is never written, so the same pixels.
bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.data == b.data && a.size == b.size && a.type() == b.type() &&
           (a.empty() || a.step[0] == b.step[0]);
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
    // The clock is read only by a time-up frame that shows it, and only to the second.
    const bool shows_clock = !countdown.has_value() && is_on(settings.checkbox_show_time_status);
    const int clock_second =
        !shows_clock ? -1 : (local_time.isValid() ? local_time.msecsSinceStartOfDay() / 1000 : -2);
    FrameInputs inputs{background_image,     video_qimage, countdown,        explanation,
                       text_color,           cam_width,    cam_height,       settings,
                       countdown_is_running, clock_second, time_text_width_, time_text_center_x_,
                       time_text_center_y_};
    if (last_inputs_ && same_inputs(*last_inputs_, inputs)) {
        return buffers_[last_buffer_].pixels;
    }
    last_inputs_.reset();  // stays empty if composing throws
    changes_.reset();
    const cv::Mat& frame = compose(inputs, local_time);
    // The record as composing left it: what the next frame starts from when nothing changes.
    inputs.time_text_width = time_text_width_;
    inputs.time_text_center_x = time_text_center_x_;
    inputs.time_text_center_y = time_text_center_y_;
    last_inputs_ = std::move(inputs);
    return frame;
}

std::optional<std::vector<cv::Rect>> FrameComposer::changes_since(const cv::Mat& frame,
                                                                  const cv::Mat& earlier) const {
    if (last_buffer_ < 0 || earlier.empty() || frame.empty()) {
        return std::nullopt;
    }
    const cv::Mat& last = buffers_[last_buffer_].pixels;
    if (!same_picture(frame, last)) {
        return std::nullopt;
    }
    if (same_picture(earlier, last)) {
        return std::vector<cv::Rect>{};
    }
    if (changes_ && same_picture(earlier, buffers_[1 - last_buffer_].pixels)) {
        return changes_;
    }
    return std::nullopt;
}

bool FrameComposer::same_inputs(const FrameInputs& a, const FrameInputs& b) {
    return same_picture(a.background, b.background) &&
           a.capture.cacheKey() == b.capture.cacheKey() && a.countdown == b.countdown &&
           a.explanation == b.explanation && a.text_color == b.text_color &&
           a.cam_width == b.cam_width && a.cam_height == b.cam_height &&
           a.countdown_is_running == b.countdown_is_running && a.clock_second == b.clock_second &&
           a.time_text_width == b.time_text_width && a.time_text_center_x == b.time_text_center_x &&
           a.time_text_center_y == b.time_text_center_y && same_settings(a.settings, b.settings);
}

const cv::Mat& FrameComposer::rgb_background(const cv::Mat& background_image) {
    if (background_image.empty()) {
        throw std::runtime_error("composite_image: no background image");
    }
    if (background_image.type() == CV_8UC3) {
        return background_image;
    }
    if (background_image.type() != CV_8UC4) {
        throw std::runtime_error("composite_image: the background must be 8-bit RGB or RGBA");
    }
    // An alpha channel of the background never reaches the output, so it is dropped once per
    // picture rather than carried through every paste.
    if (!same_picture(rgba_background_, background_image)) {
        rgb_background_.release();
        rgba_background_ = background_image;
        cv::cvtColor(background_image, rgb_background_, cv::COLOR_RGBA2RGB);
    }
    return rgb_background_;
}

const cv::Mat& FrameComposer::compose(const FrameInputs& in, const QTime& local_time) {
    const cv::Mat& base = rgb_background(in.background);
    // The frame is drawn into the buffer not returned last time. When nobody else holds it any
    // more and it was drawn on the same background, only what its overlays covered is put back:
    // a frame then costs its overlays, not a copy of the whole picture. A buffer still held
    // elsewhere is never written, so the same buffer always means the same pixels.
    const int slot = last_buffer_ == 0 ? 1 : 0;
    FrameBuffer& target = buffers_[slot];
    const bool reusable = !target.pixels.empty() && target.pixels.u != nullptr &&
                          target.pixels.u->refcount == 1 && same_picture(target.base, base);
    if (reusable) {
        for (const cv::Rect& drawn : target.overlays) {
            base(drawn).copyTo(target.pixels(drawn));
        }
    } else {
        target = FrameBuffer::on(base);
        // The next frame goes into the other buffer: when it holds no frame, it is made now
        // too, while the first frame is being made anyway, rather than on that next frame's time.
        FrameBuffer& next = buffers_[1 - slot];
        if (next.pixels.empty()) {
            next = FrameBuffer::on(base);
        }
    }
    target.overlays.clear();
    try {
        video_draw(target, in.capture, in.cam_width, in.cam_height, in.settings);
        time_text_draw(target, in.countdown, in.text_color, in.cam_width, in.cam_height,
                       in.settings, in.countdown_is_running, local_time);
        explanation_draw(target, in.explanation, in.text_color, in.cam_width, in.cam_height,
                         in.settings);
    } catch (...) {
        target = FrameBuffer{};  // partly drawn: never reused
        throw;
    }
    // Against the frame returned before, this one differs only where either has an overlay,
    // when both lie on the same background.
    if (last_buffer_ >= 0) {
        const FrameBuffer& previous = buffers_[last_buffer_];
        if (!previous.pixels.empty() && same_picture(previous.base, base)) {
            std::vector<cv::Rect> changes = previous.overlays;
            changes.insert(changes.end(), target.overlays.begin(), target.overlays.end());
            changes_ = std::move(changes);
        }
    }
    last_buffer_ = slot;
    return target.pixels;
}

FrameComposer::FrameBuffer FrameComposer::FrameBuffer::on(const cv::Mat& base) {
    return FrameBuffer{base.clone(), base, {}};
}

void FrameComposer::FrameBuffer::mark(int x, int y, int width, int height) {
    const cv::Rect drawn = cv::Rect(x, y, width, height) & cv::Rect(0, 0, pixels.cols, pixels.rows);
    if (!drawn.empty()) {
        overlays.push_back(drawn);
    }
}

const FrameComposer::CachedCoverage& FrameComposer::text_coverage(CachedCoverage& cache,
                                                                  const CoverageKey& key) {
    if (!cache.key || !(*cache.key == key)) {
        cache = CachedCoverage{};  // stays empty if rendering throws
        cache.coverage = renderer_.coverage(key.text, key.font_file, key.font_size,
                                            key.stroke_width, key.region);
        cache.prepared = PreparedCoverage(cache.coverage);
        cache.key = key;
    }
    return cache;
}

void FrameComposer::video_draw(FrameBuffer& frame, const QImage& video_qimage, int cam_width,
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
    const QPoint at = overlay_position(cam_width, cam_height, settings.video_device_pos_percentage);
    const cv::Rect part = visible_part(frame.pixels, width, height, at.x(), at.y());
    if (part.empty()) {
        return;
    }
    CachedCapture& cache = capture_cache_;
    if (cache.source.isNull() || cache.source.cacheKey() != video_qimage.cacheKey()) {
        cache = CachedCapture{};
        cache.pixels = capture_pixels(video_qimage);
        cache.source = video_qimage;
    }
    // Scaled while it is laid over, and only where it lands in the frame: a large factor costs
    // no more than the frame.
    paste_scaled(frame.pixels, cache.pixels, width, height, at.x(), at.y());
    frame.mark(at.x() + part.x, at.y() + part.y, part.width, part.height);
}

void FrameComposer::time_text_draw(FrameBuffer& frame, const std::optional<QString>& countdown,
                                   Rgb text_color, int cam_width, int cam_height,
                                   const CompositionSettings& settings, bool countdown_is_running,
                                   const QTime& local_time) {
    const QPointF pos = settings.time_text_pos_percentage;
    if (countdown.has_value()) {
        if (!countdown_is_running) {
            return;  // a stop arrived while this frame was composed: no text, record kept
        }
        const QPoint at = overlay_position(cam_width, cam_height, pos);
        const CachedCoverage& cached = text_coverage(
            time_text_cache_,
            CoverageKey{*countdown, settings.font_file, settings.time_text_font_size,
                        std::max(0, settings.stroke_width), frame_window(at, frame.pixels)});
        const TextCoverage& text = cached.coverage;
        time_text_width_ = text.width;
        time_text_center_x_ = cam_width * pos.x() + text.width / 2.0;
        time_text_center_y_ = cam_height * pos.y() + text.height / 2.0;
        frame.mark(at.x(), at.y(), text.width, text.height);
        cached.prepared.paste_coloured(frame.pixels, at.x(), at.y(), text_color,
                                       settings.stroke_fill_color);
        return;
    }

    const std::optional<TextKey> key = time_up_key(text_color, settings, local_time);
    if (!key) {
        return;  // neither switch on: no time-up text
    }
    const CachedTimeUp& time_up =
        time_up_text(*key, time_up_place(frame.base, cam_width, cam_height, settings));
    if (time_up.shown.empty()) {
        return;
    }
    frame.mark(time_up.shown.x, time_up.shown.y, time_up.shown.width, time_up.shown.height);
    if (time_up.resized) {
        time_up.overlay.paste(frame.pixels, time_up.at.x, time_up.at.y);
    } else {
        time_up.coverage.paste_coloured(frame.pixels, time_up.at.x, time_up.at.y, key->text_color,
                                        key->stroke_fill_color);
    }
}

bool FrameComposer::prepare_time_up(const cv::Mat& background_image, Rgb text_color, int cam_width,
                                    int cam_height, const CompositionSettings& settings,
                                    const QTime& local_time) {
    const std::optional<TextKey> key = time_up_key(text_color, settings, local_time);
    if (!key) {
        return false;
    }
    const TimeUpPlace place = time_up_place(background_image, cam_width, cam_height, settings);
    if (made_as(time_up_cache_, *key, place) || made_as(time_up_ahead_, *key, place)) {
        return false;
    }
    make_time_up(time_up_ahead_, *key, place);
    return true;
}

void FrameComposer::prepare_glyphs(const CompositionSettings& settings) {
    const int stroke = std::max(0, settings.stroke_width);
    const QString digits = QStringLiteral("0123456789:");
    renderer_.prepare_glyphs(digits, settings.font_file, settings.time_text_font_size, stroke);
    if (is_on(settings.checkbox_show_time_status)) {
        renderer_.prepare_glyphs(kClockPrefix + digits, settings.font_file_cn,
                                 settings.time_text_font_size, stroke);
    }
}

long long FrameComposer::largest_text_pixels() const {
    return std::max(renderer_.largest_bitmap_pixels(), largest_part_);
}

std::optional<FrameComposer::TextKey> FrameComposer::time_up_key(
    Rgb text_color, const CompositionSettings& settings, const QTime& local_time) {
    QString text;
    if (is_on(settings.checkbox_show_time_status)) {
        text = kClockPrefix + local_time.toString(QStringLiteral("HH:mm:ss"));
    } else if (is_on(settings.checkbox_show_text_status)) {
        text = settings.final_text;
    } else {
        return std::nullopt;
    }
    return TextKey{text,       settings.font_file_cn,      settings.time_text_font_size,
                   text_color, settings.stroke_fill_color, settings.stroke_width};
}

FrameComposer::TimeUpPlace FrameComposer::time_up_place(const cv::Mat& background_image,
                                                        int cam_width, int cam_height,
                                                        const CompositionSettings& settings) const {
    TimeUpPlace place;
    place.frame = background_image.size();
    if (time_text_width_) {
        place.recorded_width = time_text_width_;
        place.center_x = time_text_center_x_;
        place.center_y = time_text_center_y_;
    } else {
        place.corner = overlay_position(cam_width, cam_height, settings.time_text_pos_percentage);
    }
    return place;
}

bool FrameComposer::made_as(const CachedTimeUp& cache, const TextKey& key,
                            const TimeUpPlace& place) {
    return cache.key && *cache.key == key && cache.place == place;
}

const FrameComposer::CachedTimeUp& FrameComposer::time_up_text(const TextKey& key,
                                                               const TimeUpPlace& place) {
    if (!made_as(time_up_cache_, key, place)) {
        if (made_as(time_up_ahead_, key, place)) {
            std::swap(time_up_cache_, time_up_ahead_);
        } else {
            make_time_up(time_up_cache_, key, place);
        }
    }
    return time_up_cache_;
}

void FrameComposer::make_time_up(CachedTimeUp& cache, const TextKey& key,
                                 const TimeUpPlace& place) {
    cache = CachedTimeUp{};  // stays empty if making it throws
    ++time_up_renders_;
    const TextBox box = renderer_.measure(key.text, key.font_file, key.font_size);
    const cv::Size measured(box.left + box.right, box.top + box.bottom);
    // Where the whole time-up text lies in the frame; empty when nothing is drawn.
    cv::Rect target;
    if (measured.width <= 0 || measured.height <= 0) {
        // Nothing measured: nothing to draw, and no ratio to keep.
    } else if (!place.recorded_width) {
        // No countdown text has been drawn yet, so there is no width or centre to fit: the
        // time-up text goes where the countdown text would, at its own size.
        target = cv::Rect(cv::Point(place.corner.x(), place.corner.y()), measured);
    } else if (const std::optional<TimeUpPlacement> fitted =
                   fit_time_up_text(measured.width, measured.height, *place.recorded_width,
                                    place.center_x, place.center_y)) {
        target =
            cv::Rect(fitted->position.x(), fitted->position.y(), fitted->width, fitted->height);
    }
    // Else the recorded width leaves no whole pixel row to draw.
    if (!(target & cv::Rect(cv::Point(0, 0), place.frame)).empty()) {
        make_shown_part(cache, key, measured, target, place.frame);
    }
    cache.key = key;
    cache.place = place;
}

void FrameComposer::make_shown_part(CachedTimeUp& cache, const TextKey& key, cv::Size measured,
                                    const cv::Rect& target, cv::Size frame_size) {
    const cv::Rect frame(cv::Point(0, 0), frame_size);
    const auto pixels = [](cv::Size size) { return 1LL * size.width * size.height; };
    int size = key.font_size;
    int stroke = std::max(0, key.stroke_width);
    cv::Size source = measured;
    // The rule renders the whole text at its size and resizes it to the target. Where the text
    // or the target holds more than a frame's worth of pixels (a long text, a huge size), that
    // is far more than the frame shows: the text is rendered at the target's scale instead.
    const bool by_the_rule =
        pixels(measured) <= kTextPixelBudget && pixels(target.size()) <= kTextPixelBudget;
    if (!by_the_rule) {
        const double scale = static_cast<double>(target.width) / measured.width;
        size = std::max(1, integer_part(std::round(key.font_size * scale)));
        stroke = key.stroke_width > 0
                     ? std::max(1, integer_part(std::round(key.stroke_width * scale)))
                     : 0;
        const TextBox box = renderer_.measure(key.text, key.font_file, size);
        source = cv::Size(box.left + box.right, box.top + box.bottom);
        if (source.width <= 0 || source.height <= 0) {
            return;
        }
    }
    // At the target's size the text is pasted unchanged; so is a text rendered at its scale
    // whose hinting leaves it within 2% of it, centred where the target lies.
    const bool near = std::abs(source.width - target.width) * 50 <= target.width &&
                      std::abs(source.height - target.height) * 50 <= target.height;
    if (source == target.size() || (!by_the_rule && near)) {
        const cv::Rect placed(target.x + (target.width - source.width) / 2,
                              target.y + (target.height - source.height) / 2, source.width,
                              source.height);
        const cv::Rect visible = placed & frame;
        if (visible.empty()) {
            return;
        }
        cache.coverage = PreparedCoverage(
            renderer_.coverage(key.text, key.font_file, size, stroke, visible - placed.tl()));
        cache.at = placed.tl();
        cache.shown = visible;
        return;
    }
    // Resized, from the source pixels that the part in the frame reads alone.
    const cv::Rect visible = target & frame;
    const cv::Rect reach =
        resize_bicubic_reach(source, target.width, target.height, visible - target.tl());
    if (pixels(reach.size()) > kTextPixelBudget) {
        return;  // a guard: rendered at the target's scale, a text reads about what it shows
    }
    const TextCoverage coverage = renderer_.coverage(key.text, key.font_file, size, stroke, reach);
    const cv::Mat resized =
        resize_bicubic_region(coverage.coloured_region(key.text_color, key.stroke_fill_color),
                              source, target.width, target.height, visible - target.tl());
    largest_part_ = std::max(largest_part_, pixels(resized.size()));
    cache.overlay = PreparedOverlay(resized);
    cache.resized = true;
    cache.at = visible.tl();
    cache.shown = visible;
}

void FrameComposer::explanation_draw(FrameBuffer& frame, const std::optional<QString>& explanation,
                                     Rgb text_color, int cam_width, int cam_height,
                                     const CompositionSettings& settings) {
    if (!explanation.has_value()) {
        return;
    }
    const QPoint at = overlay_position(cam_width, cam_height, settings.explanation_pos_percentage);
    const CachedCoverage& cached = text_coverage(
        explanation_cache_,
        CoverageKey{*explanation, settings.font_file_cn, settings.explanation_font_size,
                    std::max(0, settings.stroke_width), frame_window(at, frame.pixels)});
    frame.mark(at.x(), at.y(), cached.coverage.width, cached.coverage.height);
    cached.prepared.paste_coloured(frame.pixels, at.x(), at.y(), text_color,
                                   settings.stroke_fill_color);
}

}  // namespace lumora
