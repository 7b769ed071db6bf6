/*
 * Tests the pasting of overlays onto 3-channel frames. overlay_position must turn fractions of the
 * camera size into integer offsets. paste_over must blend through alpha and clip to the frame.
 * PreparedOverlay::paste and paste_scaled must give exactly what paste_over gives, the latter
 * after nearest scaling through QImage. Seeded random overlays and frames make the comparisons
 * repeatable, and empty or wrongly typed inputs are checked as no-ops or std::invalid_argument.
 */
#include <QTest>
#include <opencv2/core.hpp>

#include "core/image_conversions.h"
#include "core/nearest_scale.h"
#include "core/overlay.h"

using namespace lumora;

namespace {

// A random 30 x 25 overlay of `type`; an RGBA one with clear borders and runs of full and partial
// alpha, as text images have.
cv::Mat patterned_overlay(int type, cv::RNG& rng) {
    // The Mat constructor takes rows first, so this is 25 rows of 30 columns.
    cv::Mat overlay(25, 30, type);
    // UNIFORM over [0, 256) fills every byte of every channel with values 0 to 255.
    rng.fill(overlay, cv::RNG::UNIFORM, 0, 256);
    if (type == CV_8UC4) {
        for (int y = 0; y < overlay.rows; ++y) {
            for (int x = 0; x < overlay.cols; ++x) {
                auto& p = overlay.at<cv::Vec4b>(y, x);
                const int kind = (x * 7 + y * 3) % 5;
                // The first four columns and row 0 are clear. Elsewhere kind = (7x + 3y) % 5
                // chooses clear (0), opaque (1) or the random alpha. For example, x 5 and y 1 give
                // 38 % 5 = 3, so the random alpha is kept.
                p[3] = x < 4 || y == 0 ? 0 : kind == 0 ? 0 : kind == 1 ? 255 : p[3];
            }
        }
    }
    return overlay;
}

// A random 40 x 32 frame.
cv::Mat random_frame(cv::RNG& rng) {
    // 32 rows of 40 columns, three channels.
    cv::Mat frame(32, 40, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

}  // namespace

class TestOverlay : public QObject {
    Q_OBJECT

private slots:
    void overlay_position_takes_integer_parts_toward_zero_data() {
        QTest::addColumn<int>("cam_width");
        QTest::addColumn<int>("cam_height");
        QTest::addColumn<QPointF>("fraction");
        QTest::addColumn<QPoint>("expected");
        // 0.5 × 1280 = 640 and 0.5 × 720 = 360.
        QTest::newRow("centre") << 1280 << 720 << QPointF(0.5, 0.5) << QPoint(640, 360);
        QTest::newRow("negative cut off") << 1280 << 720 << QPointF(-0.05, 0.0) << QPoint(-64, 0);
        // -0.107 × 100 = -10.7 becomes -10, not the -11 that flooring would give.
        QTest::newRow("-10.7 gives -10") << 100 << 100 << QPointF(-0.107, 0.107) << QPoint(-10, 10);
        // 0.3333 × 1920 = 639.936 becomes 639, and 0.6667 × 1080 = 720.036 becomes 720.
        QTest::newRow("fractions dropped")
            << 1920 << 1080 << QPointF(0.3333, 0.6667) << QPoint(639, 720);
        // Products as large as ±1.28e15 are expected to come back as ±1000000000.
        QTest::newRow("far outside")
            << 1280 << 720 << QPointF(1e12, -1e12) << QPoint(1000000000, -1000000000);
    }
    void overlay_position_takes_integer_parts_toward_zero() {
        QFETCH(int, cam_width);
        QFETCH(int, cam_height);
        QFETCH(QPointF, fraction);
        QFETCH(QPoint, expected);
        QCOMPARE(overlay_position(cam_width, cam_height, fraction), expected);
    }

    void paste_blends_through_alpha_and_clips_data() {
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("expected_red");  // at frame pixel (0, 0)
        QTest::addColumn<int>("covered");       // frame pixels changed
        // Frame red 100, overlay red 200 over a 4 x 3 overlay.
        QTest::newRow("opaque") << 255 << QPoint(0, 0) << 200 << 12;
        QTest::newRow("transparent") << 0 << QPoint(0, 0) << 100 << 0;
        // 100 × 127 / 255 + 200 × 128 / 255 ≈ 49.8 + 100.4, and the expected value is 150.
        QTest::newRow("half") << 128 << QPoint(0, 0) << 150 << 12;  // 100*127/255+200*128/255
        // Placed at (-3, -2), only the overlay's bottom-right pixel lands on the frame, at (0, 0).
        QTest::newRow("cut at the left and top") << 255 << QPoint(-3, -2) << 200 << 1;
        // At (8, 5) only columns 8 and 9 of row 5 are covered, so frame pixel (0, 0) keeps its
        // 100.
        QTest::newRow("cut at the right and bottom") << 255 << QPoint(8, 5) << 100 << 2 * 1;
        // The overlay spans columns -4 to -1 and ends just before the frame.
        QTest::newRow("wholly outside") << 255 << QPoint(-4, 0) << 100 << 0;
        QTest::newRow("far outside") << 255 << QPoint(2000000000, 0) << 100 << 0;
    }
    void paste_blends_through_alpha_and_clips() {
        QFETCH(int, alpha);
        QFETCH(QPoint, at);
        QFETCH(int, expected_red);
        QFETCH(int, covered);
        // Channel 0 is 100, channel 1 is 50 and channel 2 is 0.
        cv::Mat frame(6, 10, CV_8UC3, cv::Scalar(100, 50, 0));
        // Channel 2 differs between overlay and frame, 255 against 0, so every blended pixel with
        // nonzero alpha counts as changed.
        const cv::Mat overlay(3, 4, CV_8UC4, cv::Scalar(200, 50, 255, alpha));
        const cv::Mat before = frame.clone();
        paste_over(frame, overlay, at.x(), at.y());
        QCOMPARE(int(frame.at<cv::Vec3b>(0, 0)[0]), expected_red);
        cv::Mat diff;
        cv::absdiff(frame, before, diff);
        cv::Mat changed;
        // Each pixel becomes a row of three values, and REDUCE_MAX leaves one value per pixel that
        // is nonzero if any channel changed.
        cv::reduce(diff.reshape(1, frame.rows * frame.cols), changed, 1, cv::REDUCE_MAX);
        QCOMPARE(cv::countNonZero(changed), covered);
        // Green is equal on both sides: blending never shifts it.
        QCOMPARE(int(frame.at<cv::Vec3b>(0, 0)[1]), 50);
    }

    void a_prepared_overlay_pastes_the_same_pixels_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("inside") << int(CV_8UC4) << QPoint(5, 7);
        QTest::newRow("cut left and top") << int(CV_8UC4) << QPoint(-9, -4);
        QTest::newRow("cut right and bottom") << int(CV_8UC4) << QPoint(30, 20);
        QTest::newRow("larger than the frame") << int(CV_8UC4) << QPoint(-20, -20);
        // At x 40 the overlay starts exactly at the frame's right edge.
        QTest::newRow("outside") << int(CV_8UC4) << QPoint(40, 0);
        QTest::newRow("opaque rgb") << int(CV_8UC3) << QPoint(-3, 11);
    }
    void a_prepared_overlay_pastes_the_same_pixels() {
        QFETCH(int, type);
        QFETCH(QPoint, at);
        // A fixed seed makes the data repeatable. The overlay is drawn before the frame, so both
        // come from the same stream.
        cv::RNG rng(7);
        const cv::Mat overlay = patterned_overlay(type, rng);
        cv::Mat frame = random_frame(rng);
        // paste_over on a clone is the reference the prepared paste must match.
        cv::Mat expected = frame.clone();
        paste_over(expected, overlay, at.x(), at.y());
        const PreparedOverlay prepared(overlay);
        QCOMPARE(prepared.width(), 30);
        QCOMPARE(prepared.height(), 25);
        prepared.paste(frame, at.x(), at.y());
        // reshape(1) makes the comparison byte by byte, so any channel that differs is counted.
        QCOMPARE(cv::countNonZero(frame.reshape(1) != expected.reshape(1)), 0);
    }

    // Scaling while pasting gives the pixels of the whole scaled picture pasted, at any size.
    void a_scaled_paste_equals_the_scaled_picture_pasted_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("enlarged, inside") << int(CV_8UC4) << QSize(33, 21) << QPoint(3, 2);
        // 90 × 70 at (-31, -17) reaches columns 59 and rows 53, past every edge of the 40 × 32
        // frame.
        QTest::newRow("enlarged past every side")
            << int(CV_8UC4) << QSize(90, 70) << QPoint(-31, -17);
        QTest::newRow("reduced, cut right and bottom")
            << int(CV_8UC4) << QSize(9, 7) << QPoint(35, 29);
        QTest::newRow("opaque rgb, enlarged") << int(CV_8UC3) << QSize(61, 45) << QPoint(-5, 4);
        QTest::newRow("outside") << int(CV_8UC4) << QSize(61, 45) << QPoint(40, 0);
        // A width of 0 makes the size empty, so the reference frame stays unchanged and
        // paste_scaled must paste nothing.
        QTest::newRow("below a pixel") << int(CV_8UC4) << QSize(0, 45) << QPoint(0, 0);
    }
    void a_scaled_paste_equals_the_scaled_picture_pasted() {
        QFETCH(int, type);
        QFETCH(QSize, size);
        QFETCH(QPoint, at);
        cv::RNG rng(11);
        const cv::Mat overlay = patterned_overlay(type, rng);
        cv::Mat frame = random_frame(rng);
        cv::Mat expected = frame.clone();
        // QSize::isEmpty is true when the width or the height is 0 or less.
        if (!size.isEmpty()) {
            const QImage scaled =
                scaled_nearest(image_to_qimage(overlay), size.width(), size.height());
            paste_over(expected, qimage_to_image(scaled), at.x(), at.y());
        }
        paste_scaled(frame, overlay, size.width(), size.height(), at.x(), at.y());
        QCOMPARE(cv::countNonZero(frame.reshape(1) != expected.reshape(1)), 0);
    }

    void an_empty_overlay_pastes_nothing() {
        cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
        // A default PreparedOverlay and one built from an empty Mat both paste nothing, as does
        // paste_over with an empty Mat.
        PreparedOverlay().paste(frame, 0, 0);
        PreparedOverlay(cv::Mat()).paste(frame, 0, 0);
        paste_over(frame, cv::Mat(), 0, 0);
        QCOMPARE(frame.at<cv::Vec3b>(3, 3), cv::Vec3b(1, 2, 3));
        // A two-channel overlay is refused when it is prepared.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, PreparedOverlay(cv::Mat(2, 2, CV_8UC2)));
        cv::Mat rgba_frame(4, 4, CV_8UC4);
        // paste_over refuses a four-channel frame.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 paste_over(rgba_frame, cv::Mat(2, 2, CV_8UC4), 0, 0));
    }
};

QTEST_GUILESS_MAIN(TestOverlay)
#include "tst_overlay.moc"
