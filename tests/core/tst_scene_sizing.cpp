/*
 * Checks the arithmetic that fits a picture of a given resolution into a view: the scene size,
 * each axis's share of the resolution, fractions of a position, truncation to whole pixels and the
 * visible part of a picture. Each data slot feeds rows to the slot of the same name without the
 * _data suffix, and QFETCH reads the columns by the names given to addColumn.
 */
#include <QTest>

#include "core/scene_sizing.h"
#include "support/exact.h"

using namespace lumora;

class TestSceneSizing : public QObject {
    Q_OBJECT

private slots:
    void fits_the_resolution_into_the_view_data() {
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("resolution");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        // The ratio is fitted into the view first, then 2 is taken off each axis: 200 * 1280 / 720
        // = 355.56 fits within 380, so the scene is 353.56 by 198.
        QTest::newRow("height limits")
            << QSize(380, 200) << QSize(1280, 720) << 353.55555555555554 << 198.0;
        QTest::newRow("portrait") << QSize(380, 200) << QSize(720, 1280) << 110.5 << 198.0;
        // Here the width limits: 640 * 720 / 1280 = 360 high, and taking off 2 gives 638 by 358.
        QTest::newRow("width limits") << QSize(640, 480) << QSize(1280, 720) << 638.0 << 358.0;
        QTest::newRow("capture view") << QSize(770, 360) << QSize(1280, 720) << 638.0 << 358.0;
        QTest::newRow("exactly the resolution")
            << QSize(1280, 720) << QSize(1280, 720) << 1278.0 << 718.0;
        QTest::newRow("larger than the resolution")
            << QSize(2000, 800) << QSize(960, 540) << 1420.2222222222222 << 798.0;
        QTest::newRow("same ratio, other size")
            << QSize(380, 200) << QSize(1920, 1080) << 353.55555555555554 << 198.0;
        QTest::newRow("portrait, other size")
            << QSize(380, 200) << QSize(1440, 2560) << 110.5 << 198.0;
        // 600 * 720 / 1280 = 337.5, so the height keeps a half pixel and ends at 335.5.
        QTest::newRow("capture view 600x400")
            << QSize(600, 400) << QSize(1280, 720) << 598.0 << 335.5;
    }

    void fits_the_resolution_into_the_view() {
        QFETCH(QSize, view);
        QFETCH(QSize, resolution);
        QFETCH(double, width);
        QFETCH(double, height);
        const QSizeF scene = fit_scene_size(view, resolution);
        // Exact: the worked examples pin the real arithmetic to the last bit.
        LUMORA_COMPARE_EXACT(scene.width(), width);
        LUMORA_COMPARE_EXACT(scene.height(), height);
        // Because 2 is taken off after fitting, the scene stays inside the view on both axes.
        QVERIFY(scene.width() <= view.width());
        QVERIFY(scene.height() <= view.height());
    }

    // The capture view keeps its own height when its height limits; the other two views take
    // it back from the width, which can differ from it in the last bit.
    void fits_the_capture_resolution_into_its_view_data() {
        QTest::addColumn<QSize>("view");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("770x360") << QSize(770, 360) << 638.0 << 358.0;
        QTest::newRow("600x400: the width limits") << QSize(600, 400) << 598.0 << 335.5;
        QTest::newRow("1440x720") << QSize(1440, 720) << 1278.0 << 718.0;
        QTest::newRow("exactly 1280x720") << QSize(1280, 720) << 1278.0 << 718.0;
        // The expected width is 960 times the ratio, less 2, and the height is the view's height
        // less 2.
        QTest::newRow("1920x960") << QSize(1920, 960) << 960 * (1280.0 / 720) - 2 << 958.0;
        // 160 * 1280 / 720 = 284.44, and taking off 2 gives the width; the height is 160 - 2 =
        // 158, with no fraction.
        QTest::newRow("400x160: the height stays whole")
            << QSize(400, 160) << 282.44444444444446 << 158.0;
    }

    void fits_the_capture_resolution_into_its_view() {
        QFETCH(QSize, view);
        QFETCH(double, width);
        QFETCH(double, height);
        const QSizeF scene = fit_capture_scene_size(view, QSize(1280, 720));
        LUMORA_COMPARE_EXACT(scene.width(), width);
        LUMORA_COMPARE_EXACT(scene.height(), height);
    }

    void preview_percentage_divides_per_axis() {
        const QSizeF scene = fit_scene_size(QSize(380, 200), QSize(1280, 720));
        const QPointF p = preview_percentage(scene, QSize(1280, 720));
        // 353.56 / 1280 and 198 / 720: each axis is divided by its own resolution, so the two
        // shares differ.
        LUMORA_COMPARE_EXACT(p.x(), 0.27621527777777777);
        LUMORA_COMPARE_EXACT(p.y(), 0.275);
    }

    void position_fraction_is_not_clamped_data() {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QPointF>("fraction");
        QTest::newRow("top-left corner") << QPointF(0, 0) << QPointF(0.0, 0.0);
        QTest::newRow("centre") << QPointF(200, 100) << QPointF(0.5, 0.5);
        // Positions are divided by the size (400, 200) on each axis and may fall outside 0..1: -40
        // / 400 = -0.1.
        QTest::newRow("above and left") << QPointF(-40, -20) << QPointF(-0.1, -0.1);
        QTest::newRow("beyond") << QPointF(600, 300) << QPointF(1.5, 1.5);
    }

    void position_fraction_is_not_clamped() {
        QFETCH(QPointF, position);
        QFETCH(QPointF, fraction);
        QCOMPARE(position_fraction(position, QSizeF(400, 200)), fraction);
    }

    void whole_pixels_drops_fractions() {
        QCOMPARE(whole_pixels(QSizeF(353.55555555555554, 198.0)), QSize(353, 198));
        // Fractions are truncated, not rounded: 110.99 becomes 110 and 0.5 becomes 0.
        QCOMPARE(whole_pixels(QSizeF(110.99, 0.5)), QSize(110, 0));
    }

    void shown_part_is_the_picture_inside_the_area_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QRect>("part");
        const QRectF area(0.0, 0.0, 378.0, 211.5);
        QTest::newRow("wholly inside")
            << QSize(100, 50) << QPointF(10.0, 20.0) << QRect(0, 0, 100, 50);
        // The part is given in picture pixels: x runs from 0 to 378 - 300.25 = 77.75, which rounds
        // up to 78; y runs from 0 to 11.5, which rounds up to 12.
        QTest::newRow("past the right and bottom, fractions rounded outward")
            << QSize(1000, 1000) << QPointF(300.25, 200.0) << QRect(0, 0, 78, 12);
        // The visible columns run from 500.5 to 878.5 of the picture; flooring the start and
        // ceiling the end gives 500 and 879, a width of 379. The rows run likewise from 10 to 222.
        QTest::newRow("from above and left")
            << QSize(1000, 1000) << QPointF(-500.5, -10.0) << QRect(500, 10, 379, 212);
        // Offsets near a billion still give 378 by 212: the end row 7e8 + 211.5 is ceiled to 7e8 +
        // 212.
        QTest::newRow("a factor's worth past every side")
            << QSize(1000000000, 1000000000) << QPointF(-4.0e8, -7.0e8)
            << QRect(400000000, 700000000, 378, 212);
        // A picture starting at x = 400 lies past the area's right edge at 378, so it shows
        // nothing and gives a null QRect.
        QTest::newRow("wholly outside") << QSize(100, 50) << QPointF(400.0, 0.0) << QRect();
        QTest::newRow("no picture") << QSize() << QPointF(0.0, 0.0) << QRect();
    }
    void shown_part_is_the_picture_inside_the_area() {
        QFETCH(QSize, size);
        QFETCH(QPointF, position);
        QFETCH(QRect, part);
        QCOMPARE(shown_part(size, position, QRectF(0.0, 0.0, 378.0, 211.5)), part);
    }
};

QTEST_APPLESS_MAIN(TestSceneSizing)
#include "tst_scene_sizing.moc"
