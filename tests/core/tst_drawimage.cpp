/*
 * Checks DrawImage, which turns a text into a pixmap scaled by a ratio per axis, using a text
 * source to do the rendering. FakeTextSource takes its boxes from a lambda and records every draw
 * call and requested region, so the tests can see exactly what DrawImage asks for. FontTextSource
 * and TextRenderer draw with the bundled font. The cases cover size arithmetic, the fields passed
 * on every call, failures, and texts so large that only the part inside a shown area is rendered,
 * at the preview's scale.
 */
#include <QPixmap>
#include <QTest>

#include "core/drawimage.h"
#include "core/fake_text_source.h"
#include "core/program_files.h"
#include "core/text_image.h"

using namespace lumora;
using lumora::testing::FakeTextSource;

namespace {

// Drawn pixels and recorded calls are compared against these colours.
constexpr Rgb kTextColor{250, 128, 0};
constexpr Rgb kStrokeColor{0, 0, 255};

}  // namespace

class TestDrawImage : public QObject {
    Q_OBJECT

private slots:
    // The fake's text image is 100 x 72 (box 0, 12, 100, 60) unless the text is empty.
    void scaling_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPointF>("percentage");
        QTest::addColumn<QSize>("size");

        // The pixmap size is each box side times its own ratio, truncated: 0.999 × 100 = 99.9
        // gives 99, and 0.333 × 72 = 23.976 gives 23. Both 0.009 × 100 = 0.9 and any zero ratio
        // leave a side of 0, and so a null pixmap.
        QTest::newRow("unscaled") << "12:00" << QPointF(1, 1) << QSize(100, 72);
        QTest::newRow("half") << "12:00" << QPointF(0.5, 0.5) << QSize(50, 36);
        QTest::newRow("zero") << "12:00" << QPointF(0, 0) << QSize(0, 0);
        QTest::newRow("one axis zero") << "12:00" << QPointF(1, 0) << QSize(0, 0);
        QTest::newRow("each axis its own ratio") << "12:00" << QPointF(0.25, 0.5) << QSize(25, 36);
        QTest::newRow("fractions are truncated")
            << "12:00" << QPointF(0.999, 0.333) << QSize(99, 23);
        QTest::newRow("below one pixel") << "12:00" << QPointF(0.009, 1) << QSize(0, 0);
        QTest::newRow("text without width") << "" << QPointF(1, 1) << QSize(0, 0);
    }

    void scaling() {
        QFETCH(QString, text);
        QFETCH(QPointF, percentage);
        QFETCH(QSize, size);

        // In each TextBox the first and third values add up to the width and the second and fourth
        // to the height, so {0, 12, 100, 60} is 100 × 72, and an empty text gets no width.
        FakeTextSource source([](const QString& text, const QString&, int) {
            return TextBox{0, 12, text.isEmpty() ? 0 : 100, 60};
        });
        DrawImage renderer(48, percentage, "font.ttf", text, kTextColor, kStrokeColor, 0, &source);
        const QPixmap pixmap = renderer.draw_image();
        // A null pixmap is expected exactly when the scaled size is empty. Otherwise the
        // bottom-right pixel is expected in kTextColor.
        QCOMPARE(pixmap.isNull(), size.isEmpty());
        QCOMPARE(pixmap.size(), size);
        if (!pixmap.isNull()) {
            QCOMPARE(pixmap.toImage().pixelColor(size.width() - 1, size.height() - 1),
                     QColor(250, 128, 0));
        }
    }

    // Two draws from one renderer leave two recorded calls, so each draw_image goes back to the
    // source instead of reusing an earlier image. The last call still carries every constructor
    // field unchanged, including a non-Latin text.
    void fields_reach_the_text_rule_on_every_call() {
        FakeTextSource source([](const QString&, const QString&, int size) {
            return TextBox{0, 0, size, size};
        });
        DrawImage renderer(37, QPointF(1, 1), "some.ttf", "提醒", kTextColor, kStrokeColor, 4,
                           &source);
        QCOMPARE(renderer.draw_image().size(), QSize(37, 37));
        QCOMPARE(renderer.draw_image().size(), QSize(37, 37));

        QCOMPARE(source.drawn.size(), std::size_t{2});
        const auto& call = source.drawn.back();
        QCOMPARE(call.text, QStringLiteral("提醒"));
        QCOMPARE(call.font_file, QStringLiteral("some.ttf"));
        QCOMPARE(call.font_size, 37);
        QCOMPARE(call.text_color, kTextColor);
        QCOMPARE(call.stroke_fill_color, kStrokeColor);
        QCOMPARE(call.stroke_width, 4);
    }

    void failure_reaches_the_caller() {
        FakeTextSource source([](const QString&, const QString&, int) { return TextBox{}; });
        source.failing_text = "x";
        source.fail_draw = true;
        DrawImage renderer(20, QPointF(1, 1), "font.ttf", "x", kTextColor, kStrokeColor, 0,
                           &source);
        // With fail_draw set and failing_text matching the text, the draw is expected to throw
        // std::runtime_error out to the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, renderer.draw_image());
    }

    // A text image over the budget (1000 x 10 pixels per pixel of size: 100000 x 1000 at 100)
    // is drawn only where the shown area lies, at the preview's scale.
    void a_text_larger_than_the_largest_frame_is_drawn_only_where_it_shows_data() {
        // At font size 100 and scale 0.25 the text covers 25000 × 250 preview pixels, and the
        // pixmap is the shown rectangle clipped to that area. So (-30, -20, 200, 150) keeps 170 ×
        // 130 from (0, 0), and (24950, 200, 200, 150) keeps the last 50 × 50.
        QTest::addColumn<QRect>("shown");  // in the whole preview's pixels
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("scene from the text's corner")
            << QRect(-30, -20, 200, 150) << QSize(170, 130) << QPoint(0, 0);
        QTest::newRow("scene in the middle of the text")
            << QRect(5000, 10, 200, 150) << QSize(200, 150) << QPoint(5000, 10);
        QTest::newRow("scene past the text's end")
            << QRect(24950, 200, 200, 150) << QSize(50, 50) << QPoint(24950, 200);
        // This rectangle ends at x = -100, left of the text, so nothing is drawn and the source is
        // never asked.
        QTest::newRow("scene beside the text")
            << QRect(-300, 0, 200, 150) << QSize(0, 0) << QPoint();
    }
    void a_text_larger_than_the_largest_frame_is_drawn_only_where_it_shows() {
        QFETCH(QRect, shown);
        QFETCH(QSize, size);
        QFETCH(QPoint, offset);
        FakeTextSource source([](const QString&, const QString&, int font_size) {
            return TextBox{0, 0, 1000 * font_size, 10 * font_size};
        });
        DrawImage renderer(100, QPointF(0.25, 0.25), "font.ttf", "long", kTextColor, kStrokeColor,
                           6, &source);
        renderer.set_shown_area(shown);
        const QPixmap pixmap = renderer.draw_image();
        QCOMPARE(pixmap.size(), size);
        QVERIFY(renderer.part());
        if (size.isEmpty()) {
            QVERIFY(source.drawn.empty());
            return;
        }
        // The offset is the clipped rectangle's top-left corner in preview pixels, which tells the
        // caller where to put the pixmap.
        QCOMPARE(renderer.offset(), offset);
        // Rendered at a quarter of the size (the preview's scale), over the shown part alone.
        QCOMPARE(source.drawn.size(), std::size_t{1});
        // The font size is 100 × 0.25 = 25, and the stroke width 6 × 0.25 = 1.5 is expected as 2.
        QCOMPARE(source.drawn.back().font_size, 25);
        QCOMPARE(source.drawn.back().stroke_width, 2);
        // The region asked of the source is the same clipped rectangle, given in the scaled text's
        // pixels.
        QCOMPARE(source.regions.back(),
                 cv::Rect(offset.x(), offset.y(), size.width(), size.height()));
        QCOMPARE(pixmap.toImage().pixelColor(size.width() - 1, size.height() - 1),
                 QColor(250, 128, 0));
    }

    void a_huge_font_draws_about_what_the_scene_shows() {
        // The bundled font at the largest size: the countdown text is some 9000 x 2800 pixels,
        // of which a 480 x 270 scene at 0.1875 shows a part; about that many pixels are made.
        const QString font = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
        // At 2560 × 0.1875 = 480 the preview-scale size is large. The shown 480 × 270 area
        // starting at (-30, -20) leaves 450 × 250 over the text.
        FontTextSource source;
        DrawImage renderer(2560, QPointF(0.1875, 0.1875), font, "00:10:00", kTextColor,
                           kStrokeColor, 4, &source);
        renderer.set_shown_area(QRect(-30, -20, 480, 270));
        const QPixmap pixmap = renderer.draw_image();
        QCOMPARE(pixmap.size(), QSize(450, 250));
        QVERIFY(renderer.part());
        // The largest bitmap the source made must stay within twice the shown area's pixels, far
        // below the whole text's size.
        QVERIFY(source.largest_bitmap_pixels() <= 2 * 480 * 270);
        const QImage image = pixmap.toImage();
        // Counts pixels with nonzero alpha, showing that the clipped part really holds ink and is
        // not just a transparent bitmap of the right size.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                painted += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
            }
        }
        QVERIFY(painted > 1000);
    }

    // The bundled font through the real renderer: at (1, 1) the pixmap is the text image pixel
    // for pixel (compared premultiplied, as a pixmap keeps it); at (0.5, 0.5) each side is half,
    // truncated.
    void real_font_render_data() {
        // The comparison runs once without an outline and once with a 3-pixel outline, since the
        // outline changes the image size and the pixels.
        QTest::addColumn<int>("stroke_width");
        QTest::newRow("no outline") << 0;
        QTest::newRow("outline") << 3;
    }

    void real_font_render() {
        QFETCH(int, stroke_width);
        const QString font = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
        const QString text = QStringLiteral("09:59 提醒");

        TextRenderer reference;
        // The reference image is drawn directly by TextRenderer at the same size and in the same
        // colours, which is what the pixmap must equal at scale 1.
        const TextImage expected =
            reference.draw(text, font, 61, kTextColor, kStrokeColor, stroke_width);
        // QImage wraps the cv::Mat bytes without copying them, and step[0] gives the bytes per row
        // so padded rows are read correctly. convertToFormat then makes the premultiplied copy
        // used for the comparison.
        const QImage expected_image =
            QImage(expected.rgba.data, expected.width, expected.height,
                   static_cast<qsizetype>(expected.rgba.step[0]), QImage::Format_RGBA8888)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);

        FontTextSource source;
        DrawImage unscaled(61, QPointF(1, 1), font, text, kTextColor, kStrokeColor, stroke_width,
                           &source);
        QCOMPARE(
            unscaled.draw_image().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected_image);

        DrawImage half(61, QPointF(0.5, 0.5), font, text, kTextColor, kStrokeColor, stroke_width,
                       &source);
        // A ratio of 0.5 halves each side with truncation, so an odd side loses its half pixel.
        QCOMPARE(half.draw_image().size(), QSize(expected.width / 2, expected.height / 2));
    }
};

// QTEST_MAIN creates a GUI application object, which QPixmap needs.
QTEST_MAIN(TestDrawImage)
#include "tst_drawimage.moc"
