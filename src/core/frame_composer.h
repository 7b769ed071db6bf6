#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QTime>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "core/color.h"
#include "core/overlay.h"
#include "core/text_image.h"

namespace lumora {

// The settings that composition reads; the output worker copies them once per frame.
struct CompositionSettings {
    QString font_file;     // countdown text
    QString font_file_cn;  // time-up text and reminder text
    int time_text_font_size = 0;
    int explanation_font_size = 0;
    QPointF time_text_pos_percentage;
    QPointF explanation_pos_percentage;
    double video_device_image_size = 0.0;
    QPointF video_device_pos_percentage;
    Rgb stroke_fill_color{0, 0, 0};
    int stroke_width = 0;
    QString checkbox_show_time_status;  // "on" / "off"
    QString checkbox_show_text_status;  // "on" / "off"
    QString final_text;
};

// Where a time-up text image of text_width x text_height goes: resized to the recorded width
// of the last countdown text and to the height that keeps its own ratio (the integer part of
// recorded_width / (text_width / text_height)), centred on the recorded centre, the corner
// being the integer parts of centre - size / 2. nullopt when the text measures nothing or
// either target size comes to less than one pixel.
struct TimeUpPlacement {
    int width = 0;
    int height = 0;
    QPoint position;
};
std::optional<TimeUpPlacement> fit_time_up_text(int text_width, int text_height, int recorded_width,
                                                double center_x, double center_y);

// Builds output frames: the background, then the capture picture, then the countdown text (or
// the time-up text), then the reminder text, each overlay placed by the integer parts of its
// position fraction times (cam_width, cam_height) and laid over through its own alpha.
//
// Keeps the record of the last countdown text (its width and centre) for the life of the
// object, across frames and passes, and caches what does not change from frame to frame (text
// coverage per text, font, size and outline width, coloured per frame; the time-up text as
// fitted and cut to the frame; the capture picture's pixels, scaled only where they land in the
// frame, so that their cost follows the frame and not the factor). The caches never change a
// frame's pixels. Texts are rendered only where the frame shows them, whatever their size and
// length: a text costs at most about a frame's worth of pixels (kTextPixelBudget). Used from one
// thread at a time (the output worker's).
//
// A frame whose inputs all equal the previous frame's is that frame: composite_image then
// returns the previous result itself, the same pixel buffer, so a caller can tell an unchanged
// frame by its data pointer and send what it made of it before.
class FrameComposer {
public:
    // Returns the frame: CV_8UC3, continuous, R,G,B, the size of background_image (CV_8UC3 or
    // CV_8UC4, whose alpha is dropped without blending). The frame's pixels are shared with the
    // composer, which may return them again, and which draws a later frame into the same buffer
    // only once no caller holds it any more: callers never write to them. Images handed in are
    // taken as never written after being handed over (cv::Mat and QImage share pixels on
    // copy): the background is known by its buffer, the capture picture by its cache key.
    // countdown: the time text, or nullopt in the time-up phase. local_time: the wall clock of this
    // frame, for the time-up clock text. Throws on failure (e.g. a font that cannot be loaded, a
    // background of another type).
    //
    // Cases with no record to go by: a time-up frame before any countdown text has been drawn
    // shows the time-up text at its own size at time_text_pos_percentage; a time-up frame with
    // neither switch "on", or whose text measures nothing, has no time-up text; a capture
    // picture that the factor scales below one pixel in either direction is left out.
    cv::Mat composite_image(const cv::Mat& background_image, const QImage& video_qimage,
                            const std::optional<QString>& countdown,
                            const std::optional<QString>& explanation, Rgb text_color,
                            int cam_width, int cam_height, const CompositionSettings& settings,
                            bool countdown_is_running, const QTime& local_time);

    // The record of the last countdown text: its image width (no value before the first one)
    // and the real-valued centre of that image in the frame.
    std::optional<int> time_text_width() const { return time_text_width_; }
    double time_text_center_x() const { return time_text_center_x_; }
    double time_text_center_y() const { return time_text_center_y_; }

    // Makes ahead of time the time-up text that composite_image would draw for a time-up frame
    // over a background of this size with these inputs and the record as it stands (measured,
    // fitted to the record, rendered and resized where the frame shows it), so that the frame
    // which first needs it finds it made rather than making it on its due time. Keeps one such
    // text beside the one in use; never changes a frame's pixels. Returns whether it made
    // anything (false when it was made already). Throws as composite_image.
    bool prepare_time_up(const cv::Mat& background_image, Rgb text_color, int cam_width,
                         int cam_height, const CompositionSettings& settings,
                         const QTime& local_time);

    // Where `frame` differs from `earlier`, when frame is the frame returned last: nowhere when
    // earlier is that frame too, and inside the returned rectangles (cut to the frame; they may
    // overlap) when earlier is the frame returned just before it. nullopt when that is not
    // known (another frame, another background, nothing composed yet). Lets the caller convert
    // only what changed.
    std::optional<std::vector<cv::Rect>> changes_since(const cv::Mat& frame,
                                                       const cv::Mat& earlier) const;

    // Renders ahead the glyphs that the countdown and clock texts of these settings are made of
    // (the digits and the colon; the clock's words), in their fonts, size and outline, so that a
    // frame showing a new second finds them rendered. The final text is prepared whole, by
    // prepare_time_up. Never changes a frame's pixels. Throws as composite_image.
    void prepare_glyphs(const CompositionSettings& settings);

    // How many time-up texts have been made, ahead of time or not (measured, fitted to the
    // record, and rendered where the frame shows them; a text that the record leaves less than
    // a pixel high, or that lies outside the frame, is measured only): lets tests and
    // measurements see whether a frame made its own.
    long long time_up_renders() const { return time_up_renders_; }

    // The pixels of the largest glyph bitmap, coverage mask or text part rendered so far: lets
    // tests see that text stays within what the frame shows.
    long long largest_text_pixels() const;

private:
    // What a frame is made of, beyond the record: equal inputs make equal frames.
    struct FrameInputs {
        cv::Mat background;  // held, so that its buffer is not reused while it is the key
        QImage capture;      // held for the same reason; compared by cache key
        std::optional<QString> countdown;
        std::optional<QString> explanation;
        Rgb text_color{};
        int cam_width = 0;
        int cam_height = 0;
        CompositionSettings settings;
        bool countdown_is_running = false;
        int clock_second = -1;  // the time-up clock's second of the day, -1 when not drawn
        std::optional<int> time_text_width;
        double time_text_center_x = 0.0;
        double time_text_center_y = 0.0;
    };
    static bool same_inputs(const FrameInputs& a, const FrameInputs& b);

    struct CoverageKey {
        QString text;
        QString font_file;
        int font_size = 0;
        int stroke_width = 0;  // 0 for no outline
        cv::Rect region;       // the frame's window onto the text image, in image coordinates
        bool operator==(const CoverageKey&) const = default;
    };
    struct CachedCoverage {
        std::optional<CoverageKey> key;
        TextCoverage coverage;
        PreparedCoverage prepared;  // of coverage, for pasting in each frame's colours
    };
    struct TextKey {
        QString text;
        QString font_file;
        int font_size = 0;
        Rgb text_color{};
        Rgb stroke_fill_color{};
        int stroke_width = 0;
        bool operator==(const TextKey&) const = default;
    };
    // What places a time-up text in a frame beyond its text: the record, or the countdown text's
    // corner when there is none, and the frame that cuts it.
    struct TimeUpPlace {
        std::optional<int> recorded_width;
        double center_x = 0.0;
        double center_y = 0.0;
        QPoint corner;  // used when there is no record
        cv::Size frame;
        bool operator==(const TimeUpPlace&) const = default;
    };
    // A time-up text as a frame draws it: the part of it that the frame shows, fitted; as
    // coverage coloured when pasted where it is drawn at the size it shows at, else as the
    // resized pixels.
    struct CachedTimeUp {
        std::optional<TextKey> key;
        TimeUpPlace place;
        cv::Rect shown;  // where it lands in the frame; empty when nothing is drawn
        bool resized = false;
        // Where the top-left corner of coverage's text image, or of overlay, goes in the frame.
        cv::Point at;
        PreparedCoverage coverage;
        PreparedOverlay overlay;
    };
    struct CachedCapture {
        QImage source;   // held: its cache key stays unique, and its pixels may back `pixels`
        cv::Mat pixels;  // source as R,G,B,A or R,G,B
    };

    // The time-up text of a frame with these inputs, or nullopt when it has none.
    static std::optional<TextKey> time_up_key(Rgb text_color, const CompositionSettings& settings,
                                              const QTime& local_time);
    TimeUpPlace time_up_place(const cv::Mat& background_image, int cam_width, int cam_height,
                              const CompositionSettings& settings) const;
    static bool made_as(const CachedTimeUp& cache, const TextKey& key, const TimeUpPlace& place);
    // The time-up text of key at place, taking the one made ahead when that is it; makes it
    // otherwise.
    const CachedTimeUp& time_up_text(const TextKey& key, const TimeUpPlace& place);
    void make_time_up(CachedTimeUp& cache, const TextKey& key, const TimeUpPlace& place);
    // Makes in cache the part in a frame of frame_size of the text of key, measured `measured`
    // at its size, drawn into `target` (the frame's rectangle that the rule fits it to).
    void make_shown_part(CachedTimeUp& cache, const TextKey& key, cv::Size measured,
                         const cv::Rect& target, cv::Size frame_size);
    // A frame buffer and how it was drawn: its background and where overlays lie over it.
    struct FrameBuffer {
        cv::Mat pixels;  // CV_8UC3, the background's size
        cv::Mat base;    // the RGB background it was drawn on; held, as it is the key
        std::vector<cv::Rect> overlays;
        // A buffer holding a copy of base and no overlay.
        static FrameBuffer on(const cv::Mat& base);
        // Notes that an overlay of width x height goes at (x, y), as far as it lands in pixels.
        void mark(int x, int y, int width, int height);
    };

    const CachedCoverage& text_coverage(CachedCoverage& cache, const CoverageKey& key);
    const cv::Mat& rgb_background(const cv::Mat& background_image);
    const cv::Mat& compose(const FrameInputs& inputs, const QTime& local_time);
    void video_draw(FrameBuffer& frame, const QImage& video_qimage, int cam_width, int cam_height,
                    const CompositionSettings& settings);
    void time_text_draw(FrameBuffer& frame, const std::optional<QString>& countdown, Rgb text_color,
                        int cam_width, int cam_height, const CompositionSettings& settings,
                        bool countdown_is_running, const QTime& local_time);
    void explanation_draw(FrameBuffer& frame, const std::optional<QString>& explanation,
                          Rgb text_color, int cam_width, int cam_height,
                          const CompositionSettings& settings);

    TextRenderer renderer_;
    std::optional<int> time_text_width_;
    double time_text_center_x_ = 0.0;
    double time_text_center_y_ = 0.0;

    CachedCoverage time_text_cache_;
    CachedTimeUp time_up_cache_;
    CachedTimeUp time_up_ahead_;  // made by prepare_time_up; swapped in when a frame needs it
    long long time_up_renders_ = 0;
    long long largest_part_ = 0;  // pixels of the largest fitted time-up part made
    CachedCoverage explanation_cache_;
    CachedCapture capture_cache_;

    std::optional<FrameInputs> last_inputs_;
    FrameBuffer buffers_[2];
    int last_buffer_ = -1;  // the buffer of the frame returned last, -1 before the first
    // Where the last frame differs from the one before it, when known (see changes_since).
    std::optional<std::vector<cv::Rect>> changes_;
    cv::Mat rgba_background_;  // an RGBA background as handed in, and its RGB copy
    cv::Mat rgb_background_;
};

}  // namespace lumora
