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
        QImage image(source, format);
        for (int y = 0; y < image.height(); ++y) {
            uchar* line = image.scanLine(y);
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i) {
                line[i] = static_cast<uchar>((i * 7 + y * 13) ^ (i >> 3));
            }
            // Two pixels in three opaque, the rest of any alpha (the cut-out's soft edges).
            for (int x = 0; image.hasAlphaChannel() && x < image.width(); ++x) {
                line[4 * x + 3] = x % 3 == 0 ? line[4 * x + 3] : 255;
            }
        }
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
                if (has_alpha && theirs[3] != 255) {
                    QCOMPARE(mine[3], theirs[3]);
                    continue;
                }
                ++opaque;
                QVERIFY2(std::equal(mine, mine + bytes, theirs),
                         qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
            }
        }
        QVERIFY(opaque > target.width() * target.height() / 4);
    }

    void gives_a_null_image_for_nothing_to_scale() {
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        QVERIFY(scaled_nearest(QImage(), 4, 4).isNull());
        QVERIFY(scaled_nearest(image, 0, 4).isNull());
        QVERIFY(scaled_nearest(image, 4, -1).isNull());
        QVERIFY(scaled_nearest(QImage(8, 8, QImage::Format_Mono), 4, 4).isNull());
    }
};

QTEST_GUILESS_MAIN(TestNearestScale)
#include "tst_nearest_scale.moc"
