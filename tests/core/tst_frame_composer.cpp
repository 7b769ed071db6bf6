/*
 * Checks FrameComposer, which builds each output frame from a background, a capture picture, the
 * countdown or time-up text and a reminder. The composer records the countdown text's width and
 * centre so that a later time-up text can be fitted into the same space. Inputs gathers one
 * composite_image call, so a test can change a single field and compose again. Frames are compared
 * pixel for pixel with frames built by hand, or by a fresh composer given the same record, which
 * shows that caching, reuse of the previous frame and the changed-rectangle report never alter
 * output.
 */
#include <QTest>
#include <opencv2/core.hpp>

#include "core/frame_composer.h"
#include "core/image_conversions.h"
#include "core/program_files.h"
#include "core/resample.h"
#include "core/setting_bounds.h"
#include "core/text_image.h"
#include "support/changed_pixels.h"

using namespace lumora;

namespace {

// A font path inside the test build directory that is not expected to exist. It makes a font load
// fail, or shows that a font field is never read.
const QString kMissingFont = QStringLiteral(LUMORA_TEST_BUILD_DIR "/no-such-font.ttf");

QString bundled_font() {
    return default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
}

// Both font fields name the bundled font, so a test can show that only font_file_cn is read by
// overwriting font_file. The clock switch is off and the final-text switch is on, so a frame
// without a countdown shows final_text.
CompositionSettings base_settings() {
    CompositionSettings s;
    s.font_file = bundled_font();
    s.font_file_cn = bundled_font();
    s.time_text_font_size = 60;
    s.explanation_font_size = 30;
    s.time_text_pos_percentage = QPointF(0.1, 0.2);
    s.explanation_pos_percentage = QPointF(0.1, 0.75);
    s.video_device_image_size = 0.3;
    s.video_device_pos_percentage = QPointF(0.6, 0.1);
    s.stroke_fill_color = {0, 0, 0};
    s.stroke_width = 2;
    s.checkbox_show_time_status = "off";
    s.checkbox_show_text_status = "on";
    s.final_text = QStringLiteral("时间到");
    return s;
}

// A uniform three-channel frame, 320 × 180 unless asked otherwise, so any pixel a layer draws
// stands out.
cv::Mat background(int width = 320, int height = 180) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 140));
}

// reshape(1) views all channels as one so that countNonZero, which takes a single channel, counts
// every differing byte. Size and type are checked first because the element comparison needs equal
// shapes.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// The frame that the text image alone gives when laid at (x, y) over the background.
cv::Mat expected_with(const cv::Mat& back, const cv::Mat& overlay, int x, int y) {
    // The clone keeps back unchanged for the next expectation built from it.
    cv::Mat frame = back.clone();
    paste_over(frame, overlay, x, y);
    return frame;
}

const QTime kNoon(12, 0, 0);

// Every input of one composite_image call.
struct Inputs {
    cv::Mat background;
    QImage capture;
    std::optional<QString> countdown;
    std::optional<QString> explanation;
    Rgb colour{0, 0, 255};
    CompositionSettings settings;
    bool countdown_is_running = true;
    QTime time;

    // The background's own columns and rows are passed as the frame width and height, so every
    // frame from Inputs has the background's size.
    cv::Mat compose(FrameComposer& composer) const {
        return composer.composite_image(background, capture, countdown, explanation, colour,
                                        background.cols, background.rows, settings,
                                        countdown_is_running, time);
    }
};

// A countdown frame over `back` with every layer: a half-transparent capture picture, the time
// text and a reminder, and the clock chosen for the time-up text.
Inputs counting_over(const cv::Mat& back) {
    // The capture is 64 × 48 with alpha 140. The time 12:00:00.100 lets adding 500 ms stay within
    // the same second, and the clock switch is on so a time-up frame shows the time.
    Inputs in;
    in.background = back;
    in.capture = QImage(64, 48, QImage::Format_RGBA8888);
    in.capture.fill(QColor(10, 200, 30, 140));
    in.countdown = QString("00:00:03");
    in.explanation = QString("提醒");
    in.settings = base_settings();
    in.settings.checkbox_show_time_status = "on";
    in.time = QTime(12, 0, 0, 100);
    return in;
}

}  // namespace

// Registers the change callback type so that a QTest column can hold it.
Q_DECLARE_METATYPE(std::function<void(Inputs&)>)

class TestFrameComposer : public QObject {
    Q_OBJECT

private slots:
    // The text is scaled so that its width equals the recorded width, with the height following
    // its aspect ratio and truncated, and it is centred on the recorded centre. So 300 × 60 at
    // width 100 gives height 20, placed at (690 − 50, 396 − 10) = (640, 386).
    void time_up_text_fits_the_recorded_countdown_text_data() {
        QTest::addColumn<QSize>("text");
        QTest::addColumn<int>("recorded_width");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("position");
        // A 100 x 72 countdown text at (0.5, 0.5) of 1280 x 720 records 100 and (690, 396).
        QTest::newRow("300 x 60 to 100 x 20") << QSize(300, 60) << 100 << QPointF(690.0, 396.0)
                                              << true << QSize(100, 20) << QPoint(640, 386);
        QTest::newRow("same size") << QSize(100, 72) << 100 << QPointF(690.0, 396.0) << true
                                   << QSize(100, 72) << QPoint(640, 360);
        // The height 21 × 101 / 50 = 42.42 gives 42. The corner (10.25 − 50.5, 7.5 − 21) =
        // (−40.25, −13.5) is expected as (−40, −13).
        QTest::newRow("enlarged, odd sizes") << QSize(50, 21) << 101 << QPointF(10.25, 7.5) << true
                                             << QSize(101, 42) << QPoint(-40, -13);
        // The height 2 × 10 / 3 = 6.67 is truncated to 6, not rounded to 7.
        QTest::newRow("height truncated")
            << QSize(3, 2) << 10 << QPointF(0.0, 0.0) << true << QSize(10, 6) << QPoint(-5, -3);
        // A height of 1 × 100 / 1000 = 0.1 truncates to 0. This row and a zero measured width or
        // zero recorded width below all return no placement.
        QTest::newRow("too flat for a row")
            << QSize(1000, 1) << 100 << QPointF(50.0, 50.0) << false << QSize() << QPoint();
        QTest::newRow("nothing measured")
            << QSize(0, 40) << 100 << QPointF(50.0, 50.0) << false << QSize() << QPoint();
        QTest::newRow("empty record")
            << QSize(30, 40) << 0 << QPointF(50.0, 50.0) << false << QSize() << QPoint();
    }
    void time_up_text_fits_the_recorded_countdown_text() {
        QFETCH(QSize, text);
        QFETCH(int, recorded_width);
        QFETCH(QPointF, centre);
        QFETCH(bool, drawn);
        QFETCH(QSize, size);
        QFETCH(QPoint, position);
        const auto place =
            fit_time_up_text(text.width(), text.height(), recorded_width, centre.x(), centre.y());
        QCOMPARE(place.has_value(), drawn);
        if (drawn) {
            QCOMPARE(QSize(place->width, place->height), size);
            QCOMPARE(place->position, position);
        }
    }

    void a_countdown_frame_places_the_text_and_keeps_the_record_data() {
        QTest::addColumn<QPointF>("fraction");
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<QPointF>("unrounded_corner");
        // A fraction of 0.5 of 1280 × 720 puts the text's corner at (640, 360).
        QTest::newRow("centre") << QPointF(0.5, 0.5) << QPoint(640, 360) << QPointF(640.0, 360.0);
        // The centre is kept from the real corner, not from the pixel the text is pasted at.
        QTest::newRow("fractions of a pixel")
            << QPointF(0.2501, 0.3337) << QPoint(320, 240) << QPointF(1280 * 0.2501, 720 * 0.3337);
    }
    void a_countdown_frame_places_the_text_and_keeps_the_record() {
        QFETCH(QPointF, fraction);
        QFETCH(QPoint, corner);
        QFETCH(QPointF, unrounded_corner);
        FrameComposer composer;
        CompositionSettings s = base_settings();
        s.time_text_pos_percentage = fraction;
        const Rgb colour{250, 200, 10};
        const cv::Mat back = background(1280, 720);
        // A new composer has no record until it composes a frame of a running countdown.
        QVERIFY(!composer.time_text_width().has_value());
        const cv::Mat frame = composer.composite_image(
            back, QImage(), QString("01:23:45"), std::nullopt, colour, 1280, 720, s, true, kNoon);
        // The frame is expected as one continuous three-channel 8-bit buffer.
        QCOMPARE(frame.type(), CV_8UC3);
        QVERIFY(frame.isContinuous());
        TextRenderer renderer;
        const TextImage text = renderer.draw("01:23:45", s.font_file, s.time_text_font_size, colour,
                                             s.stroke_fill_color, s.stroke_width);
        // The expected frame is the TextRenderer image of the same text, font, size and colour,
        // pasted at the rounded corner.
        QVERIFY(same_pixels(frame, expected_with(back, text.rgba, corner.x(), corner.y())));
        // The recorded width and centre come from the same text image that was pasted.
        QCOMPARE(composer.time_text_width(), std::optional<int>(text.width));
        QCOMPARE(composer.time_text_center_x(), unrounded_corner.x() + text.width / 2.0);
        QCOMPARE(composer.time_text_center_y(), unrounded_corner.y() + text.height / 2.0);
    }

    // With countdown_is_running false the countdown string is ignored. Nothing is drawn, and
    // neither the moved position nor the longer text alters the record.
    void a_countdown_frame_while_stopping_draws_no_text_and_keeps_the_record() {
        FrameComposer composer;
        const CompositionSettings s = base_settings();
        const cv::Mat back = background();
        composer.composite_image(back, QImage(), QString("00:00:09"), std::nullopt, {255, 0, 0},
                                 320, 180, s, true, kNoon);
        const auto width = composer.time_text_width();
        const double cx = composer.time_text_center_x();
        CompositionSettings moved = s;
        moved.time_text_pos_percentage = QPointF(0.4, 0.4);
        const cv::Mat frame =
            composer.composite_image(back, QImage(), QString("00:00:08 and longer"), std::nullopt,
                                     {255, 0, 0}, 320, 180, moved, false, kNoon);
        QVERIFY(same_pixels(frame, back));
        QCOMPARE(composer.time_text_width(), width);
        QCOMPARE(composer.time_text_center_x(), cx);
    }

    void time_up_text_takes_the_recorded_width_around_its_centre_data() {
        QTest::addColumn<QString>("show_time");
        QTest::addColumn<QString>("show_text");
        QTest::addColumn<QString>("expected_text");
        // With both switches on the clock takes precedence over the final text. The clock reads
        // 现在时间: followed by the given time.
        QTest::newRow("clock wins") << "on"
                                    << "on" << QStringLiteral("现在时间:12:00:00");
        QTest::newRow("clock") << "on"
                               << "off" << QStringLiteral("现在时间:12:00:00");
        QTest::newRow("final text") << "off"
                                    << "on" << QStringLiteral("时间到");
    }
    void time_up_text_takes_the_recorded_width_around_its_centre() {
        QFETCH(QString, show_time);
        QFETCH(QString, show_text);
        QFETCH(QString, expected_text);
        FrameComposer composer;
        CompositionSettings s = base_settings();
        const cv::Mat back = background();
        // This countdown frame sets the record that the time-up frame below is fitted to.
        composer.composite_image(back, QImage(), QString("00:00:01"), std::nullopt, {9, 9, 9}, 320,
                                 180, s, true, kNoon);
        // The time-up text always uses font_file_cn, whatever font_file names.
        s.font_file = kMissingFont;
        s.checkbox_show_time_status = show_time;
        s.checkbox_show_text_status = show_text;
        s.time_text_pos_percentage = QPointF(0.9, 0.9);  // moving it now changes nothing
        const Rgb end{255, 0, 0};
        // A missing countdown string means time up. The text is drawn here with
        // countdown_is_running false, and in the next test with it true.
        const cv::Mat frame = composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                       end, 320, 180, s, false, kNoon);
        TextRenderer renderer;
        const TextImage text = renderer.draw(expected_text, s.font_file_cn, s.time_text_font_size,
                                             end, s.stroke_fill_color, s.stroke_width);
        // The expected placement is computed from the composer's own record, and the text is
        // resized bicubically to that placement before pasting.
        const auto place =
            fit_time_up_text(text.width, text.height, *composer.time_text_width(),
                             composer.time_text_center_x(), composer.time_text_center_y());
        QVERIFY(place.has_value());
        const cv::Mat resized = resize_bicubic(text.rgba, place->width, place->height);
        QVERIFY(same_pixels(
            frame, expected_with(back, resized, place->position.x(), place->position.y())));
    }

    void time_up_text_of_the_recorded_size_is_pasted_unchanged() {
        FrameComposer composer;
        CompositionSettings s = base_settings();
        const cv::Mat back = background();
        const Rgb colour{200, 10, 10};
        const cv::Mat countdown_frame = composer.composite_image(
            back, QImage(), QString("12:34"), std::nullopt, colour, 320, 180, s, true, kNoon);
        // With the final text equal to the countdown text in the same font, size and colour, the
        // fit keeps the recorded size. The time-up frame then matches the countdown frame byte for
        // byte.
        s.final_text = "12:34";
        const cv::Mat time_up_frame = composer.composite_image(
            back, QImage(), std::nullopt, std::nullopt, colour, 320, 180, s, true, kNoon);
        QVERIFY(same_pixels(time_up_frame, countdown_frame));
    }

    void time_up_before_any_countdown_draws_the_text_unscaled() {
        FrameComposer composer;
        const CompositionSettings s = base_settings();
        const cv::Mat back = background();
        const cv::Mat frame = composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                       {0, 255, 0}, 320, 180, s, false, kNoon);
        TextRenderer renderer;
        const TextImage text = renderer.draw(s.final_text, s.font_file_cn, s.time_text_font_size,
                                             {0, 255, 0}, s.stroke_fill_color, s.stroke_width);
        // Without a record the final text goes unscaled at the countdown text's corner, 0.1 × 320
        // = 32 and 0.2 × 180 = 36. A time-up frame creates no record of its own.
        QVERIFY(same_pixels(frame, expected_with(back, text.rgba, 32, 36)));
        QVERIFY(!composer.time_text_width().has_value());
    }

    void time_up_without_a_switch_on_draws_nothing() {
        FrameComposer composer;
        CompositionSettings s = base_settings();
        // The clock is already off, so turning the final-text switch off too, or keeping it on
        // with an empty final text, leaves the time-up frame equal to the background.
        s.checkbox_show_text_status = "off";
        const cv::Mat back = background();
        QVERIFY(same_pixels(composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                     {1, 2, 3}, 320, 180, s, false, kNoon),
                            back));
        s.checkbox_show_text_status = "on";
        s.final_text.clear();
        QVERIFY(same_pixels(composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                     {1, 2, 3}, 320, 180, s, false, kNoon),
                            back));
    }

    void the_reminder_text_is_drawn_only_when_given() {
        FrameComposer composer;
        const CompositionSettings s = base_settings();
        const cv::Mat back = background();
        const Rgb colour{255, 255, 0};
        const QString reminder = QStringLiteral("提醒演讲者把控流程");
        // The reminder, like the time-up text, is drawn in font_file_cn whatever font_file is.
        CompositionSettings no_countdown_font = s;
        no_countdown_font.font_file = kMissingFont;
        // No countdown is given here, so the time-up final text is drawn as well, and the reminder
        // is pasted after it.
        const cv::Mat frame =
            composer.composite_image(back, QImage(), std::nullopt, reminder, colour, 320, 180,
                                     no_countdown_font, true, QTime());
        TextRenderer renderer;
        // Without a countdown record the final text lies unscaled under the reminder.
        cv::Mat expected = back.clone();
        const TextImage up = renderer.draw(s.final_text, s.font_file_cn, s.time_text_font_size,
                                           colour, s.stroke_fill_color, s.stroke_width);
        paste_over(expected, up.rgba, 32, 36);
        const TextImage text = renderer.draw(reminder, s.font_file_cn, s.explanation_font_size,
                                             colour, s.stroke_fill_color, s.stroke_width);
        // The reminder's corner is 0.1 × 320 = 32 and 0.75 × 180 = 135, at explanation_font_size.
        paste_over(expected, text.rgba, 32, 135);
        QVERIFY(same_pixels(frame, expected));
        // Empty strings still count as given. The empty countdown keeps the time-up text away but
        // draws nothing itself, and the empty reminder draws nothing, so the frame is the
        // background.
        const cv::Mat empty = composer.composite_image(back, QImage(), QString(), QString(), colour,
                                                       320, 180, s, true, QTime());
        QVERIFY(same_pixels(empty, back));
    }

    void the_capture_picture_shows_through_its_alpha() {
        FrameComposer composer;
        CompositionSettings s = base_settings();
        s.video_device_image_size = 0.3;
        s.video_device_pos_percentage = QPointF(0.5, 0.25);
        // A 640 x 480 capture: opaque white "person" in the left half, removed background
        // (alpha 0, colour red) in the right half.
        QImage capture(640, 480, QImage::Format_RGBA8888);
        // The fill colour has zero alpha, so red must appear nowhere. Only alpha decides what
        // covers the background.
        capture.fill(QColor(255, 0, 0, 0));
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 320; ++x) {
                capture.setPixelColor(x, y, QColor(255, 255, 255, 255));
            }
        }
        const cv::Mat back = background(1280, 720);
        // The picture is 640 × 0.3 = 192 by 480 × 0.3 = 144, placed at (0.5 × 1280, 0.25 × 720) =
        // (640, 180). The 320 white columns become 96, so the person spans columns 640 to 735 and
        // rows 180 to 323.
        const cv::Mat frame = composer.composite_image(back, capture, std::nullopt, std::nullopt,
                                                       {1, 2, 3}, 1280, 720, s, true, kNoon);
        // 192 x 144 at (640, 180): its left 96 columns are the person.
        const cv::Vec3b white(255, 255, 255);
        const cv::Vec3b bg = back.at<cv::Vec3b>(0, 0);
        // at() takes row then column. These checks cover the person's opposite corners, the first
        // transparent column, and one pixel just outside the picture above, below and to the left.
        QCOMPARE(frame.at<cv::Vec3b>(180, 640), white);
        QCOMPARE(frame.at<cv::Vec3b>(323, 735), white);
        QCOMPARE(frame.at<cv::Vec3b>(180, 736), bg);
        QCOMPARE(frame.at<cv::Vec3b>(179, 640), bg);
        QCOMPARE(frame.at<cv::Vec3b>(324, 700), bg);
        QCOMPARE(frame.at<cv::Vec3b>(200, 639), bg);
    }

    void a_capture_picture_of_no_size_is_left_out_data() {
        QTest::addColumn<QImage>("capture");
        QTest::addColumn<double>("factor");
        QImage opaque(64, 48, QImage::Format_RGBA8888);
        opaque.fill(Qt::white);
        // No row leaves anything to draw: there is no picture, or the factor is zero, negative,
        // NaN, or so small that 64 × 0.01 = 0.64 is under a pixel. The final-text switch is turned
        // off below so that no time-up text enters the frame.
        QTest::newRow("no picture") << QImage() << 0.3;
        QTest::newRow("factor 0") << opaque << 0.0;
        QTest::newRow("scales below a pixel") << opaque << 0.01;
        QTest::newRow("negative factor") << opaque << -1.0;
        QTest::newRow("not a number") << opaque << std::nan("");
    }
    void a_capture_picture_of_no_size_is_left_out() {
        QFETCH(QImage, capture);
        QFETCH(double, factor);
        FrameComposer composer;
        CompositionSettings s = base_settings();
        s.video_device_image_size = factor;
        s.checkbox_show_text_status = "off";
        const cv::Mat back = background();
        const cv::Mat frame = composer.composite_image(back, capture, std::nullopt, std::nullopt,
                                                       {1, 2, 3}, 320, 180, s, true, kNoon);
        QVERIFY(same_pixels(frame, back));
    }

    // A capture picture scaled past the frame is made only where it lands in it; the frame is the
    // same as with the whole scaled picture laid over.
    void a_capture_picture_past_the_frame_equals_the_whole_laid_over_data() {
        QTest::addColumn<QPointF>("fraction");
        QTest::newRow("corner inside") << QPointF(0.25, 0.5);
        QTest::newRow("corner above and left") << QPointF(-3.1, -2.7);
        QTest::newRow("reaching in from the right") << QPointF(0.97, 0.1);
        QTest::newRow("wholly outside") << QPointF(1.5, 0.0);
    }
    void a_capture_picture_past_the_frame_equals_the_whole_laid_over() {
        QFETCH(QPointF, fraction);
        QImage capture(64, 48, QImage::Format_RGBA8888);
        for (int y = 0; y < capture.height(); ++y) {
            for (int x = 0; x < capture.width(); ++x) {
                // Each pixel gets its own colour from x and y, so a picture scaled or placed
                // wrongly would not match.
                capture.setPixelColor(x, y, QColor(4 * x, 5 * y, (x * 7 + y * 3) % 256));
            }
        }
        CompositionSettings s = base_settings();
        s.video_device_image_size = 40.0;  // 2560 x 1920, small enough to build whole here
        s.video_device_pos_percentage = fraction;
        s.checkbox_show_text_status = "off";  // no time-up text
        const cv::Mat back = background();
        FrameComposer composer;
        const cv::Mat frame = composer.composite_image(back, capture, std::nullopt, std::nullopt,
                                                       {1, 2, 3}, 320, 180, s, true, kNoon);
        // The expected frame pastes the whole scaled picture at the same overlay_position and lets
        // it be cut at the frame's edges, including a picture lying wholly outside.
        const QPoint at = overlay_position(320, 180, fraction);
        const cv::Mat whole = qimage_to_image(capture.scaled(2560, 1920));
        QVERIFY(same_pixels(frame, expected_with(back, whole, at.x(), at.y())));
    }

    // A 64 x 48 picture at the largest factor is 163840 x 122880 pixels, 80 GB in RGBA: a frame
    // still costs only what it shows, the picture is drawn, and the texts stay where they are.
    void a_capture_factor_far_past_the_frame_costs_only_the_frame_data() {
        QTest::addColumn<double>("factor");
        QTest::newRow("the largest allowed") << kMaxCaptureFactor;
        QTest::newRow("1e9") << 1e9;
    }
    void a_capture_factor_far_past_the_frame_costs_only_the_frame() {
        QFETCH(double, factor);
        // The picture's top-left pixel, the only one that the frame shows at these factors, in
        // a colour of its own.
        QImage capture(64, 48, QImage::Format_RGBA8888);
        // At a factor of 2560 or more each source pixel spans at least 2560 frame pixels. With the
        // corner at (80, 90), the frame from there to its right and bottom edges is therefore
        // covered by pixel (0, 0) alone.
        capture.fill(QColor(250, 250, 250));
        capture.setPixelColor(0, 0, QColor(0, 200, 100));
        Inputs in = counting_over(background());
        in.capture = capture;
        in.settings.video_device_image_size = factor;
        in.settings.video_device_pos_percentage = QPointF(0.25, 0.5);  // its corner at (80, 90)
        in.settings.time_text_pos_percentage = QPointF(0.5, 0.6);      // over the picture
        in.settings.explanation_pos_percentage = QPointF(0.05, 0.05);  // beside it

        FrameComposer composer;
        Inputs without_capture = in;
        without_capture.capture = QImage();
        // before is the same frame without the picture, made by this composer just ahead of frame
        // so that changes_since has something to compare.
        const cv::Mat before = without_capture.compose(composer);
        const cv::Mat frame = in.compose(composer);

        // The same frame as the texts drawn over a background that holds the picture's corner.
        cv::Mat covered = in.background.clone();
        // The 240 × 90 rectangle from (80, 90) to the frame's edges is what the picture's corner
        // pixel covers. The texts must then lie over it exactly as over the picture.
        covered(cv::Rect(80, 90, 240, 90)).setTo(cv::Scalar(0, 200, 100));
        Inputs texts_only = in;
        texts_only.background = covered;
        texts_only.capture = QImage();
        FrameComposer fresh;
        // A fresh composer keeps anything stored during the first two frames out of this
        // comparison.
        QVERIFY(same_pixels(frame, texts_only.compose(fresh)));
        // And what changed since the frame before lies in the rectangles named.
        const auto changes = composer.changes_since(frame, before);
        QVERIFY(changes);
        QVERIFY(differs_only_inside(frame, before, *changes));
    }

    // The capture fills the frame opaquely at factor 1 and position 0, hiding the background. The
    // unoutlined countdown text at (0, 0) must lie over the capture, not under it.
    void later_layers_cover_earlier_ones() {
        FrameComposer composer;
        CompositionSettings s = base_settings();
        s.video_device_image_size = 1.0;
        s.video_device_pos_percentage = QPointF(0.0, 0.0);
        s.time_text_pos_percentage = QPointF(0.0, 0.0);
        s.stroke_width = 0;
        QImage capture(320, 180, QImage::Format_RGBA8888);
        capture.fill(QColor(0, 0, 255, 255));
        const Rgb colour{0, 255, 0};
        const cv::Mat frame = composer.composite_image(
            background(), capture, QString("88"), std::nullopt, colour, 320, 180, s, true, kNoon);
        TextRenderer renderer;
        const TextImage text =
            renderer.draw("88", s.font_file, s.time_text_font_size, colour, s.stroke_fill_color, 0);
        // Scalar(0, 0, 255) matches the capture's QColor(0, 0, 255), so the frame's channels run
        // red, green, blue.
        cv::Mat blue(180, 320, CV_8UC3, cv::Scalar(0, 0, 255));
        QVERIFY(same_pixels(frame, expected_with(blue, text.rgba, 0, 0)));
    }

    void an_rgba_background_loses_its_alpha_without_blending() {
        FrameComposer composer;
        CompositionSettings s = base_settings();
        s.checkbox_show_text_status = "off";
        // The background has four channels with alpha 30. The frame keeps the first three values
        // 200, 100 and 50 as they are instead of weighting them by alpha, and the input Mat stays
        // untouched.
        const cv::Mat back(10, 12, CV_8UC4, cv::Scalar(200, 100, 50, 30));
        const cv::Mat frame = composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                       {1, 2, 3}, 12, 10, s, true, kNoon);
        QCOMPARE(frame.type(), CV_8UC3);
        QCOMPARE(frame.at<cv::Vec3b>(9, 11), cv::Vec3b(200, 100, 50));
        QVERIFY(same_pixels(back, cv::Mat(10, 12, CV_8UC4, cv::Scalar(200, 100, 50, 30))));
    }

    void an_unchanged_frame_is_the_previous_frame_data() {
        QTest::addColumn<bool>("time_up");
        QTest::addColumn<std::function<void(Inputs&)>>("change");
        QTest::addColumn<bool>("changes_the_frame");
        using Change = std::function<void(Inputs&)>;
        // Each row makes one change after two identical compositions, and changes_the_frame says
        // whether a new buffer must come out. Copies with equal pixels and a 1e-15 shift still
        // count as changes, so reuse needs inputs that are the same objects with the same values.
        QTest::newRow("nothing") << false << Change([](Inputs&) {}) << false;
        QTest::newRow("the colour") << false << Change([](Inputs& in) {
            in.colour = {3, 0, 252};
        }) << true;
        QTest::newRow("the time text")
            << false << Change([](Inputs& in) { in.countdown = QString("00:00:02"); }) << true;
        QTest::newRow("the reminder")
            << false << Change([](Inputs& in) { in.explanation = QString("提醒二"); }) << true;
        QTest::newRow("a new capture picture, same pixels")
            << false << Change([](Inputs& in) { in.capture = in.capture.copy(); }) << true;
        QTest::newRow("the capture picture written in place") << false << Change([](Inputs& in) {
            in.capture.setPixelColor(0, 0, QColor(1, 2, 3, 255));
        }) << true;
        QTest::newRow("a new background, same pixels")
            << false << Change([](Inputs& in) { in.background = in.background.clone(); }) << true;
        QTest::newRow("a position off by a rounding step") << false << Change([](Inputs& in) {
            in.settings.time_text_pos_percentage.rx() += 1e-15;
        }) << true;
        QTest::newRow("the outline colour") << false << Change([](Inputs& in) {
            in.settings.stroke_fill_color = {9, 9, 9};
        }) << true;
        QTest::newRow("the outline width")
            << false << Change([](Inputs& in) { in.settings.stroke_width = 3; }) << true;
        QTest::newRow("the countdown stopped while composing")
            << false << Change([](Inputs& in) { in.countdown_is_running = false; }) << true;
        // With time up and the clock on, 500 ms more stays within 12:00:00, so the clock text and
        // the buffer stay the same. A whole second later the text changes.
        QTest::newRow("the clock, within its second")
            << true << Change([](Inputs& in) { in.time = in.time.addMSecs(500); }) << false;
        QTest::newRow("the clock's next second")
            << true << Change([](Inputs& in) { in.time = in.time.addSecs(1); }) << true;
        // The switches move to the final text in the same change as the clock, so the frame
        // changes through the settings even though the clock is no longer drawn.
        QTest::newRow("the clock, not shown") << true << Change([](Inputs& in) {
            in.settings.checkbox_show_time_status = "off";
            in.settings.checkbox_show_text_status = "on";
            in.time = in.time.addSecs(1);
        }) << true;
    }
    void an_unchanged_frame_is_the_previous_frame() {
        // The same inputs give the very same buffer, which the output sends again without
        // converting it; any change gives a new frame, equal to what a fresh composer (handed
        // the same record) makes of the new inputs.
        QFETCH(bool, time_up);
        QFETCH(std::function<void(Inputs&)>, change);
        QFETCH(bool, changes_the_frame);
        Inputs in = counting_over(background());
        FrameComposer composer;
        Inputs countdown_frame = in;
        countdown_frame.compose(composer);  // the record that a time-up frame fits to
        // A time-up row drops the countdown and turns the colour red, so first and again are
        // time-up frames fitted to the record just made.
        if (time_up) {
            in.countdown.reset();
            in.colour = {255, 0, 0};
        }
        const cv::Mat first = in.compose(composer);
        const cv::Mat again = in.compose(composer);
        // Equal data pointers show that the second call handed back the first frame's buffer
        // itself.
        QCOMPARE(again.data, first.data);
        // A deep copy taken now lets the last check show that the handed-out buffer was not drawn
        // into by the later calls.
        const cv::Mat first_pixels = first.clone();

        change(in);
        const cv::Mat changed = in.compose(composer);
        FrameComposer fresh;
        countdown_frame.compose(fresh);
        const cv::Mat expected = in.compose(fresh);
        QVERIFY(same_pixels(changed, expected));
        // A pointer different from the first frame's means a new buffer. The row says whether one
        // is required.
        QCOMPARE(changed.data != first.data, changes_the_frame);
        QVERIFY(same_pixels(first, first_pixels));  // a frame handed out is never written
    }

    void caches_never_change_a_frame() {
        // One composer across a changing sequence against a fresh composer per frame, handed
        // the same record by replaying the countdown frame first.
        struct Step {
            std::optional<QString> countdown;
            Rgb colour;
            QTime time;
            double factor;
            int stroke;
        };
        // Identical steps alternate with single changes to the colour, second, capture factor,
        // outline and countdown width, switching to time up and back, so stored results are both
        // reused and replaced.
        const std::vector<Step> steps = {
            {QString("00:00:03"), {0, 0, 255}, kNoon, 0.3, 2},
            {QString("00:00:03"), {0, 0, 255}, kNoon, 0.3, 2},
            {QString("00:00:03"), {5, 0, 250}, kNoon, 0.3, 2},
            {QString("00:00:02"), {5, 0, 250}, kNoon, 0.5, 3},
            {std::nullopt, {255, 0, 0}, QTime(12, 0, 1), 0.5, 3},
            {std::nullopt, {255, 0, 0}, QTime(12, 0, 1), 0.5, 3},
            {std::nullopt, {255, 0, 0}, QTime(12, 0, 2), 0.5, 0},
            // A wider countdown text records another width for the same time-up text.
            {QString("100:00:00"), {5, 0, 250}, kNoon, 0.5, 0},
            {std::nullopt, {255, 0, 0}, QTime(12, 0, 2), 0.5, 0},
        };
        QImage capture(64, 48, QImage::Format_RGBA8888);
        capture.fill(QColor(10, 200, 30, 140));
        const cv::Mat back = background();
        FrameComposer warm;
        std::optional<QString> last_countdown;
        CompositionSettings last_settings;
        Rgb last_colour{};
        for (const Step& step : steps) {
            CompositionSettings s = base_settings();
            s.checkbox_show_time_status = "on";
            s.video_device_image_size = step.factor;
            s.stroke_width = step.stroke;
            const cv::Mat frame =
                warm.composite_image(back, capture, step.countdown, QStringLiteral("提醒"),
                                     step.colour, 320, 180, s, true, step.time);
            FrameComposer cold;
            // Before a time-up step, the cold composer first composes the last countdown step,
            // giving it the same record the warm composer holds.
            if (!step.countdown && last_countdown) {
                cold.composite_image(back, QImage(), last_countdown, std::nullopt, last_colour, 320,
                                     180, last_settings, true, step.time);
            }
            const cv::Mat fresh =
                cold.composite_image(back, capture, step.countdown, QStringLiteral("提醒"),
                                     step.colour, 320, 180, s, true, step.time);
            QVERIFY(same_pixels(frame, fresh));
            if (step.countdown) {
                last_countdown = step.countdown;
                last_settings = s;
                last_colour = step.colour;
            }
            // The same image object gets new contents after each step, so the next frame has to
            // show them even though nothing else about the capture changed.
            capture.setPixelColor(0, 0, QColor(step.stroke * 20, 0, 0, 255));  // new contents
        }
    }

    void frames_drawn_over_again_equal_fresh_ones_and_name_what_changed() {
        // One composer through a sequence whose overlays move, grow, vanish and fail half-way,
        // over a textured background (pixels put back from the wrong place would show), against
        // a fresh composer per frame handed the same record. The test holds the previous frame
        // as the output does, plus one early frame for good; neither may ever be written.
        using Step = std::function<void(Inputs&)>;
        struct Stage {
            const char* name;
            Step step;
            bool fails = false;
            bool same_background = true;
        };
        cv::Mat textured(180, 320, CV_8UC3);
        cv::randu(textured, 0, 256);
        // A four-channel random background of another object, used to show that changes_since
        // gives no value once the background changes.
        cv::Mat other_picture(180, 320, CV_8UC4);
        cv::randu(other_picture, 0, 256);
        // same_background false marks the first stage, which has no previous frame, and the stage
        // that swaps the background object. For these, changes_since must give no value.
        const std::vector<Stage> stages = {
            {"first", [](Inputs&) {}, false, false},
            {"a colour step",
             [](Inputs& in) {
                 in.colour = {9, 0, 240};
             }},
            {"the next second", [](Inputs& in) { in.countdown = QString("00:00:02"); }},
            {"the text moves",
             [](Inputs& in) { in.settings.time_text_pos_percentage = QPointF(0.4, 0.05); }},
            {"the capture picture grows and moves",
             [](Inputs& in) {
                 in.settings.video_device_image_size = 0.9;
                 in.settings.video_device_pos_percentage = QPointF(-0.1, 0.5);
             }},
            {"the reminder fails half-way",
             [](Inputs& in) {
                 // The missing font_file_cn makes this stage throw. The text also moves here, so
                 // the following stage must still match a fresh composer after a failed call.
                 in.settings.font_file_cn = kMissingFont;
                 in.settings.time_text_pos_percentage = QPointF(0.05, 0.6);
             },
             true},
            {"the reminder's font again",
             [](Inputs& in) { in.settings.font_file_cn = bundled_font(); }},
            {"the reminder goes", [](Inputs& in) { in.explanation.reset(); }},
            {"time up",
             [](Inputs& in) {
                 in.countdown.reset();
                 in.colour = {255, 0, 0};
             }},
            {"the clock's next second", [](Inputs& in) { in.time = in.time.addSecs(1); }},
            {"the capture picture goes", [](Inputs& in) { in.capture = QImage(); }},
            {"another picture", [&other_picture](Inputs& in) { in.background = other_picture; },
             false, false},
            {"its next second", [](Inputs& in) { in.time = in.time.addSecs(1); }},
            {"back to counting",
             [](Inputs& in) {
                 in.countdown = QString("00:00:09");
                 in.explanation = QString("提醒");
             }},
        };
        Inputs in = counting_over(textured);

        FrameComposer composer;
        std::optional<Inputs> last_countdown;
        // previous starts empty, so the first stage's changes_since has no earlier frame to
        // compare with.
        cv::Mat previous;
        cv::Mat kept;
        cv::Mat kept_pixels;
        for (const Stage& stage : stages) {
            stage.step(in);
            // A failing stage produces no frame, so previous stays as the frame before it, and the
            // next stage's changes span the edits of both stages.
            if (stage.fails) {
                QVERIFY_THROWS_EXCEPTION(std::runtime_error, in.compose(composer));
                continue;
            }
            const cv::Mat frame = in.compose(composer);
            FrameComposer fresh;
            // A time-up stage needs the fresh composer to hold the same record, so the last
            // countdown inputs are composed on it first.
            if (!in.countdown && last_countdown) {
                last_countdown->compose(fresh);
            }
            QVERIFY2(same_pixels(frame, in.compose(fresh)), stage.name);
            if (in.countdown) {
                last_countdown = in;
            }

            // Comparing a frame with itself gives an empty list, which is different from no value.
            QVERIFY2(composer.changes_since(frame, frame) == std::vector<cv::Rect>{}, stage.name);
            const std::optional<std::vector<cv::Rect>> changes =
                composer.changes_since(frame, previous);
            QCOMPARE(changes.has_value(), stage.same_background);
            if (changes) {
                // Every pixel that differs from the previous frame lies in a named rectangle.
                QVERIFY2(differs_only_inside(frame, previous, *changes), stage.name);
                // Every stage here changes the frame, so an empty list would mean a change went
                // unreported.
                QVERIFY2(!changes->empty(), stage.name);
            }
            previous = frame;
            // kept holds the first frame's buffer and kept_pixels a deep copy of it, and the two
            // are compared after the last stage.
            if (kept.empty()) {
                kept = frame;
                kept_pixels = frame.clone();
            }
        }
        QVERIFY(same_pixels(kept, kept_pixels));
        // A copy the composer never returned, and an earlier returned frame paired with the last
        // one in either order, all give no value. Only the pair of a frame and the one returned
        // just before it gets rectangles.
        QVERIFY(!composer.changes_since(kept_pixels, previous));  // not a frame it returned
        QVERIFY(!composer.changes_since(previous, kept_pixels));
        QVERIFY(!composer.changes_since(previous, kept));  // not the frame just before
    }

    void a_time_up_image_made_ahead_is_drawn_without_rendering_data() {
        QTest::addColumn<bool>("countdown_first");
        QTest::addColumn<bool>("time_up_first");  // a clock frame of kNoon before preparing
        QTest::addColumn<QString>("show_time");
        QTest::addColumn<QTime>("prepared");
        QTest::addColumn<int>("prepared_red");  // the text colour prepared with
        QTest::addColumn<QTime>("shown");
        QTest::addColumn<bool>("renders_on_the_frame");
        // next is one second after kNoon. Most rows prepare for and show that time.
        const QTime next(12, 0, 1);
        QTest::newRow("the clock at the switch")
            << true << false << "on" << next << 255 << next << false;
        QTest::newRow("the clock's next second")
            << true << true << "on" << next << 255 << next << false;
        QTest::newRow("before any countdown")
            << false << true << "on" << next << 255 << next << false;
        QTest::newRow("the final text") << true << false << "off" << next << 255 << next << false;
        // A prepared image for 12:00:02, or in red 254, does not match a frame at 12:00:01 in red
        // 255, so that frame must render its own text.
        QTest::newRow("another second came")
            << true << true << "on" << QTime(12, 0, 2) << 255 << next << true;
        QTest::newRow("another colour") << true << true << "on" << next << 254 << next << true;
    }

    void a_time_up_image_made_ahead_is_drawn_without_rendering() {
        QFETCH(bool, countdown_first);
        QFETCH(bool, time_up_first);
        QFETCH(QString, show_time);
        QFETCH(QTime, prepared);
        QFETCH(int, prepared_red);
        QFETCH(QTime, shown);
        QFETCH(bool, renders_on_the_frame);
        CompositionSettings s = base_settings();
        s.checkbox_show_time_status = show_time;
        const cv::Mat back = background();
        const Rgb end{255, 0, 0};
        // The same frames, with and without preparing ahead between them.
        FrameComposer ahead;
        FrameComposer plain;
        // Both composers get the same history of frames, so any difference between them comes only
        // from preparing ahead.
        for (FrameComposer* composer : {&ahead, &plain}) {
            if (countdown_first) {
                composer->composite_image(back, QImage(), QString("00:00:01"),
                                          QStringLiteral("提醒"), {9, 9, 9}, 320, 180, s, true,
                                          kNoon);
            }
            if (time_up_first) {
                composer->composite_image(back, QImage(), std::nullopt, QStringLiteral("提醒"), end,
                                          320, 180, s, false, kNoon);
            }
        }
        const Rgb prepared_colour{prepared_red, 0, 0};
        const long long before = ahead.time_up_renders();
        // The first prepare renders once and returns true. A second call with the same inputs
        // finds the image already made and returns false.
        QVERIFY(ahead.prepare_time_up(back, prepared_colour, 320, 180, s, prepared));
        QCOMPARE(ahead.time_up_renders(), before + 1);
        QVERIFY(
            !ahead.prepare_time_up(back, prepared_colour, 320, 180, s, prepared));  // made already

        const long long prepared_renders = ahead.time_up_renders();
        const cv::Mat frame = ahead.composite_image(
            back, QImage(), std::nullopt, QStringLiteral("提醒"), end, 320, 180, s, false, shown);
        // time_up_renders counts time-up renders, so an unchanged count shows that the frame used
        // the prepared image.
        QCOMPARE(ahead.time_up_renders() != prepared_renders, renders_on_the_frame);
        const cv::Mat expected = plain.composite_image(
            back, QImage(), std::nullopt, QStringLiteral("提醒"), end, 320, 180, s, false, shown);
        QVERIFY(same_pixels(frame, expected));
        // The frame must differ from the background, so the comparison cannot pass with nothing
        // drawn.
        QVERIFY(!same_pixels(frame, back));
    }

    void glyphs_rendered_ahead_change_no_frame_data() {
        QTest::addColumn<QString>("time_status");
        QTest::addColumn<int>("stroke");
        QTest::newRow("clock, outlined") << "on" << 3;
        QTest::newRow("final text, outlined") << "off" << 2;
        QTest::newRow("clock, no outline") << "on" << 0;
    }
    void glyphs_rendered_ahead_change_no_frame() {
        QFETCH(QString, time_status);
        QFETCH(int, stroke);
        Inputs in = counting_over(background());
        in.settings.checkbox_show_time_status = time_status;
        in.settings.stroke_width = stroke;
        FrameComposer ahead;
        // prepare_glyphs works from the settings alone. Frames for two countdown strings and a
        // time-up frame must all match those of a composer that prepared nothing.
        ahead.prepare_glyphs(in.settings);
        FrameComposer plain;
        for (const std::optional<QString>& countdown :
             {std::optional<QString>("00:00:03"), std::optional<QString>("12:34:59"),
              std::optional<QString>()}) {
            in.countdown = countdown;
            QVERIFY(same_pixels(in.compose(ahead), in.compose(plain)));
        }
        CompositionSettings missing = in.settings;
        missing.font_file = kMissingFont;
        // A missing font_file makes prepare_glyphs throw std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ahead.prepare_glyphs(missing));
    }

    void a_time_up_text_partly_outside_the_frame_keeps_the_rules_pixels_data() {
        QTest::addColumn<bool>("countdown_first");
        QTest::addColumn<QString>("final_text");
        QTest::addColumn<QString>("show_time");
        QTest::newRow("resized clock") << true << QStringLiteral("时间到") << "on";
        QTest::newRow("resized final text") << true << QStringLiteral("时间到") << "off";
        QTest::newRow("the recorded size, unchanged")
            << true << QStringLiteral("00:00:01") << "off";
        QTest::newRow("before any countdown") << false << QStringLiteral("时间到") << "off";
    }
    void a_time_up_text_partly_outside_the_frame_keeps_the_rules_pixels() {
        // Only the part in the frame is rendered and resized: the frame shows what resizing the
        // whole text image and pasting it, cut at the frame's edges, shows.
        QFETCH(bool, countdown_first);
        QFETCH(QString, final_text);
        QFETCH(QString, show_time);
        cv::Mat back(180, 320, CV_8UC3);
        cv::randu(back, 0, 256);
        CompositionSettings s = base_settings();
        // The products 0.82 × 320 = 262.4 and 0.88 × 180 = 158.4 place the countdown near the
        // bottom-right corner, so the time-up text runs past the frame's edges.
        s.time_text_pos_percentage = QPointF(0.82, 0.88);
        s.final_text = final_text;
        s.checkbox_show_time_status = show_time;
        FrameComposer composer;
        if (countdown_first) {
            composer.composite_image(back, QImage(), QString("00:00:01"), std::nullopt, {9, 9, 9},
                                     320, 180, s, true, kNoon);
        }
        const Rgb end{255, 0, 0};
        const cv::Mat frame = composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                       end, 320, 180, s, false, kNoon);
        TextRenderer renderer;
        const QString text = show_time == "on" ? QStringLiteral("现在时间:12:00:00") : final_text;
        const TextImage whole = renderer.draw(text, s.font_file_cn, s.time_text_font_size, end,
                                              s.stroke_fill_color, s.stroke_width);
        cv::Mat overlay = whole.rgba;
        QPoint at(262, 158);  // no record: at the countdown text's place, at its own size
        if (countdown_first) {
            const auto place =
                fit_time_up_text(whole.width, whole.height, *composer.time_text_width(),
                                 composer.time_text_center_x(), composer.time_text_center_y());
            QVERIFY(place.has_value());
            overlay = resize_bicubic(whole.rgba, place->width, place->height);
            at = place->position;
        }
        // The text must reach past the right or the bottom edge, or the row would not test a
        // partial text.
        QVERIFY(at.x() + overlay.cols > 320 || at.y() + overlay.rows > 180);  // partly outside
        QVERIFY(same_pixels(frame, expected_with(back, overlay, at.x(), at.y())));
        // The text pixels rendered for any frame stay within one 320 × 180 frame.
        QVERIFY(composer.largest_text_pixels() <= 320 * 180);
    }

    void a_huge_font_renders_only_what_the_frame_shows_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("show_time");
        QTest::newRow("2560, final text") << 2560 << "off";
        QTest::newRow("20000, clock") << 20000 << "on";
        QTest::newRow("65535, final text") << 65535 << "off";
    }
    void a_huge_font_renders_only_what_the_frame_shows() {
        // The countdown, the time-up text fitted to it and the reminder at a size far beyond the
        // frame: what is rendered stays within a frame's worth of pixels, and the text shows.
        QFETCH(int, size);
        QFETCH(QString, show_time);
        CompositionSettings s = base_settings();
        s.time_text_font_size = size;
        s.explanation_font_size = size;
        s.stroke_width = 4;
        s.checkbox_show_time_status = show_time;
        // The frame shows the first digit's left side, half-way down its ink.
        const TextBox box = TextRenderer().measure("00:00:08", s.font_file, size);
        // The x fraction puts the text's corner 0.08 × size left of the frame's middle column. The
        // y fraction puts the middle of the measured box, (top + bottom) / 2, on row 90.
        s.time_text_pos_percentage =
            QPointF((160 - 0.08 * size) / 320, (90 - (box.top + box.bottom) / 2.0) / 180);
        const cv::Mat back = background();
        FrameComposer composer;
        composer.prepare_glyphs(s);
        const cv::Mat counting =
            composer.composite_image(back, QImage(), QString("00:00:08"), QStringLiteral("提醒"),
                                     {0, 0, 255}, 320, 180, s, true, kNoon);
        // NORM_INF of the difference is its largest element, so a nonzero value means the
        // countdown or the reminder changed at least one pixel.
        QVERIFY(cv::norm(counting, back, cv::NORM_INF) > 0);
        QVERIFY(composer.prepare_time_up(back, {255, 0, 0}, 320, 180, s, kNoon));
        const long long renders = composer.time_up_renders();
        // Preparing ahead rendered the time-up text once, and the time-up frame that follows adds
        // no render.
        QCOMPARE(renders, 1);
        composer.composite_image(back, QImage(), std::nullopt, std::nullopt, {255, 0, 0}, 320, 180,
                                 s, false, kNoon);
        QCOMPARE(composer.time_up_renders(), renders);  // made ahead
        // The countdown and reminder within the frame; a time-up text that the fit shrinks reads
        // a source larger than what it shows, within the budget.
        QVERIFY(composer.largest_text_pixels() <= kTextPixelBudget);
    }

    void a_long_final_text_is_made_ahead_and_only_where_it_shows_data() {
        QTest::addColumn<int>("countdown_size");
        QTest::addColumn<int>("length");
        // shows says whether the fitted final text gets at least one row, and so whether the frame
        // differs from the background at all.
        QTest::addColumn<bool>("shows");
        // The longest text a text box takes: less than a pixel high at the countdown's width.
        QTest::newRow("longest, too flat to show") << 60 << 32767 << false;
        // A wide countdown text gives a long one a few rows, which only a smaller size renders
        // within the budget: the whole text at its size would be 50000 x 140 pixels or more.
        QTest::newRow("long, under a wide countdown") << 400 << 900 << true;
    }
    void a_long_final_text_is_made_ahead_and_only_where_it_shows() {
        QFETCH(int, countdown_size);
        QFETCH(int, length);
        QFETCH(bool, shows);
        CompositionSettings s = base_settings();
        s.time_text_font_size = countdown_size;
        // The countdown text's centre, where the time-up text goes, half-way down the frame.
        const TextBox countdown = TextRenderer().measure("00:00:01", s.font_file, countdown_size);
        s.time_text_pos_percentage =
            QPointF(0.05, (90 - (countdown.top + countdown.bottom) / 2.0) / 180);
        QString text;
        // Repeating a mixed Chinese and Latin sentence and then cutting it gives a text of exactly
        // length characters.
        while (text.size() < length) {
            text += QStringLiteral("时间到了，请回到座位。Time is up! ");
        }
        s.final_text = text.left(length);
        const cv::Mat back = background();
        FrameComposer composer;
        composer.composite_image(back, QImage(), QString("00:00:01"), std::nullopt, {9, 9, 9}, 320,
                                 180, s, true, kNoon);
        QVERIFY(composer.prepare_time_up(back, {255, 0, 0}, 320, 180, s, kNoon));
        // The prepare renders the time-up text once, and the time-up frame afterwards must render
        // nothing, while the largest text render stays within kTextPixelBudget.
        QCOMPARE(composer.time_up_renders(), 1);
        const cv::Mat frame = composer.composite_image(back, QImage(), std::nullopt, std::nullopt,
                                                       {255, 0, 0}, 320, 180, s, false, kNoon);
        QCOMPARE(composer.time_up_renders(), 1);  // the frame made nothing of its own
        QVERIFY(composer.largest_text_pixels() <= kTextPixelBudget);

        TextRenderer renderer;
        // The expected placement comes from the final text's box measured at the countdown size,
        // with width left + right and height top + bottom.
        const TextBox box = renderer.measure(s.final_text, s.font_file_cn, countdown_size);
        const auto place = fit_time_up_text(
            box.left + box.right, box.top + box.bottom, *composer.time_text_width(),
            composer.time_text_center_x(), composer.time_text_center_y());
        QCOMPARE(place.has_value(), shows);
        // A placement exists exactly when the frame differs from the background. In that case
        // every difference must lie inside the fitted rectangle.
        QCOMPARE(cv::norm(frame, back, cv::NORM_INF) > 0, shows);
        if (place) {
            const cv::Rect fitted(place->position.x(), place->position.y(), place->width,
                                  place->height);
            QVERIFY(differs_only_inside(frame, back, {fitted}));
        }
    }

    void a_font_that_cannot_be_loaded_fails_the_frame() {
        FrameComposer composer;
        CompositionSettings s = base_settings();
        s.font_file = kMissingFont;
        // A font_file that cannot be loaded throws out of composite_image, and the failed frame
        // leaves no record behind.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            composer.composite_image(background(), QImage(), QString("00:00:01"), std::nullopt,
                                     {1, 2, 3}, 320, 180, s, true, kNoon));
        QVERIFY(!composer.time_text_width().has_value());
        // An empty background also throws, here on a time-up frame with the final text switched
        // on.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            composer.composite_image(cv::Mat(), QImage(), std::nullopt, std::nullopt, {1, 2, 3},
                                     320, 180, s, true, kNoon));
    }
};

QTEST_MAIN(TestFrameComposer)
#include "tst_frame_composer.moc"
