#include <QPixmap>
#include <QTest>

#include "core/drawimage.h"
#include "core/fake_text_source.h"
#include "core/program_files.h"

using namespace lumora;
using lumora::testing::FakeTextSource;

namespace {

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

        FakeTextSource source([](const QString& text, const QString&, int) {
            return TextBox{0, 12, text.isEmpty() ? 0 : 100, 60};
        });
        DrawImage renderer(48, percentage, "font.ttf", text, kTextColor, kStrokeColor, 0, &source);
        const QPixmap pixmap = renderer.draw_image();
        QCOMPARE(pixmap.isNull(), size.isEmpty());
        QCOMPARE(pixmap.size(), size);
        if (!pixmap.isNull()) {
            QCOMPARE(pixmap.toImage().pixelColor(size.width() - 1, size.height() - 1),
                     QColor(250, 128, 0));
        }
    }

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
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, renderer.draw_image());
    }

    // The bundled font through the real renderer: at (1, 1) the pixmap is the text image pixel
    // for pixel (compared premultiplied, as a pixmap keeps it); at (0.5, 0.5) each side is half,
    // truncated.
    void real_font_render_data() {
        QTest::addColumn<int>("stroke_width");
        QTest::newRow("no outline") << 0;
        QTest::newRow("outline") << 3;
    }

    void real_font_render() {
        QFETCH(int, stroke_width);
        const QString font = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
        const QString text = QStringLiteral("09:59 提醒");

        TextRenderer reference;
        const TextImage expected =
            reference.draw(text, font, 61, kTextColor, kStrokeColor, stroke_width);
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
        QCOMPARE(half.draw_image().size(), QSize(expected.width / 2, expected.height / 2));
    }
};

QTEST_MAIN(TestDrawImage)
#include "tst_drawimage.moc"
