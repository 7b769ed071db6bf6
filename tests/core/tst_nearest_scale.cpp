/*
 * Tests scaled_nearest and scaled_nearest_part. Each pixel is checked against QImage::scaled,
 * which by default uses fast, nearest-pixel scaling. A rectangle from scaled_nearest_part must
 * equal the same rectangle of the whole scaled image. The part function is also run at target
 * sizes too large to hold whole. Bad inputs and parts outside the target must give a null image.
 */
#include <QTest>

#include "core/nearest_scale.h"

using namespace lumora;

class TestNearestScale : public QObject {
    Q_OBJECT

private slots:
    void scales_like_qt_fast_scaling_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        // The sizes are the source times a scale: 640 × 0.3 = 192, 480 × 0.3 = 144, 1920 × 0.45 =
        // 864 and 1080 × 0.45 = 486.
        QTest::newRow("capture picture to 0.3")
            << QImage::Format_RGBA8888 << QSize(640, 480) << QSize(192, 144);
        QTest::newRow("1080p capture to 0.45")
            << QImage::Format_RGBA8888 << QSize(1920, 1080) << QSize(864, 486);
        QTest::newRow("enlarged") << QImage::Format_RGBA8888 << QSize(33, 17) << QSize(100, 61);
        QTest::newRow("RGB888, uneven")
            << QImage::Format_RGB888 << QSize(1280, 720) << QSize(333, 187);
        QTest::newRow("RGB32") << QImage::Format_RGB32 << QSize(97, 55) << QSize(40, 22);
        QTest::newRow("same size") << QImage::Format_RGBA8888 << QSize(64, 48) << QSize(64, 48);
    }
    void scales_like_qt_fast_scaling() {
        QFETCH(QImage::Format, format);
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        // The image starts uninitialised. The loop below sets every byte of every row, padding
        // included.
        QImage image(source, format);
        for (int y = 0; y < image.height(); ++y) {
            uchar* line = image.scanLine(y);
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i) {
                // The XOR pattern makes nearby bytes differ, so sampling the wrong source pixel
                // changes the result.
                line[i] = static_cast<uchar>((i * 7 + y * 13) ^ (i >> 3));
            }
            // Two pixels in three opaque, the rest of any alpha (the cut-out's soft edges).
            for (int x = 0; image.hasAlphaChannel() && x < image.width(); ++x) {
                // This runs only for formats with alpha, where byte 3 of each 4-byte pixel is
                // alpha. Columns with x % 3 == 0 keep a pattern alpha and the others become 255.
                line[4 * x + 3] = x % 3 == 0 ? line[4 * x + 3] : 255;
            }
        }
        // With only a width and height, scaled() ignores the aspect ratio and uses fast
        // transformation.
        const QImage qts = image.scaled(target.width(), target.height());
        const QImage ours = scaled_nearest(image, target.width(), target.height());
        QCOMPARE(ours.format(), qts.format());
        // Where Qt's result is opaque it is pure sampling; where it is not, Qt takes the colours
        // through premultiplied alpha and back, which rounds them (and zeroes them at alpha 0),
        // while ours keeps the source pixel. Either way the same pixel is sampled.
        const int bytes = image.depth() / 8;
        const bool has_alpha = image.hasAlphaChannel();
        int opaque = 0;
        for (int y = 0; y < target.height(); ++y) {
            for (int x = 0; x < target.width(); ++x) {
                const uchar* mine = ours.constScanLine(y) + x * bytes;
                const uchar* theirs = qts.constScanLine(y) + x * bytes;
                // For a translucent pixel in Qt's result, only the alpha bytes are compared.
                if (has_alpha && theirs[3] != 255) {
                    QCOMPARE(mine[3], theirs[3]);
                    continue;
                }
                ++opaque;
                // Compares every byte of the pixel, including the unused fourth byte of RGB32.
                QVERIFY2(std::equal(mine, mine + bytes, theirs),
                         qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
            }
        }
        // Two columns in three are opaque, so more than a quarter of the pixels must have been
        // fully compared. This keeps the test from passing on alpha checks alone.
        QVERIFY(opaque > target.width() * target.height() / 4);
    }

    void a_part_equals_the_same_part_of_the_whole_data() {
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QRect>("part");
        // Each part is taken from a 64 × 48 source scaled up to 700 × 500.
        QTest::newRow("enlarged, middle") << QSize(700, 500) << QRect(123, 45, 200, 111);
        // A 1 × 1 part at the very last pixel of the target.
        QTest::newRow("enlarged, bottom right corner") << QSize(700, 500) << QRect(699, 499, 1, 1);
        QTest::newRow("reduced, whole") << QSize(20, 10) << QRect(0, 0, 20, 10);
        QTest::newRow("same size, a strip") << QSize(64, 48) << QRect(0, 47, 64, 1);
    }
    void a_part_equals_the_same_part_of_the_whole() {
        QFETCH(QSize, target);
        QFETCH(QRect, part);
        QImage image(64, 48, QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                image.setPixelColor(x, y, QColor(4 * x, 5 * y, (3 * x + 7 * y) % 256));
            }
        }
        const QImage whole = scaled_nearest(image, target.width(), target.height());
        // Equality means each sampled pixel depends only on the target size and its own
        // coordinates, not on which part is requested.
        QCOMPARE(scaled_nearest_part(image, target.width(), target.height(), part),
                 whole.copy(part));
    }

    void a_part_of_a_huge_picture_costs_only_the_part() {
        QImage image(64, 48, QImage::Format_RGBA8888);
        image.fill(Qt::blue);
        image.setPixelColor(0, 0, Qt::red);
        // 1e9 x 1e9 would need 4 exabytes whole.
        const QImage corner =
            scaled_nearest_part(image, 1000000000, 1000000000, QRect(999999990, 999999995, 10, 5));
        QCOMPARE(corner.size(), QSize(10, 5));
        // 163840 = 64 × 2560 and 122880 = 48 × 2560, an exact factor of 2560. The first 3 × 2
        // target pixels therefore all sample source pixel (0, 0), the red one.
        const QImage start = scaled_nearest_part(image, 163840, 122880, QRect(0, 0, 3, 2));
        QCOMPARE(start.size(), QSize(3, 2));
        QCOMPARE(start.pixelColor(2, 1), QColor(Qt::red));
    }

    void a_part_outside_the_picture_gives_a_null_image_data() {
        QTest::addColumn<QRect>("part");
        QTest::newRow("empty") << QRect();
        // With a 100 × 50 target, a part starting at x -1 begins left of it.
        QTest::newRow("left of it") << QRect(-1, 0, 5, 5);
        // x 96 plus width 5 reaches 101, which is past the width of 100.
        QTest::newRow("past its right") << QRect(96, 0, 5, 5);
        // Row 50 is already past the last row, 49.
        QTest::newRow("past its bottom") << QRect(0, 50, 5, 1);
    }
    void a_part_outside_the_picture_gives_a_null_image() {
        QFETCH(QRect, part);
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        QVERIFY(scaled_nearest_part(image, 100, 50, part).isNull());
    }

    void gives_a_null_image_for_nothing_to_scale() {
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        // A null source, a zero or negative size, and a 1-bit Mono source each give a null image.
        QVERIFY(scaled_nearest(QImage(), 4, 4).isNull());
        QVERIFY(scaled_nearest(image, 0, 4).isNull());
        QVERIFY(scaled_nearest(image, 4, -1).isNull());
        QVERIFY(scaled_nearest(QImage(8, 8, QImage::Format_Mono), 4, 4).isNull());
    }
};

QTEST_GUILESS_MAIN(TestNearestScale)
#include "tst_nearest_scale.moc"
