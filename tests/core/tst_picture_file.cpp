#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "core/picture_file.h"

using namespace lumora;

namespace {

// A phone-sized photo: left half red, right half blue, written as JPEG.
QString write_photo(const QTemporaryDir& dir, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    {
        QPainter painter(&image);
        painter.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(),
                         Qt::blue);
    }
    const QString path =
        dir.filePath(QStringLiteral("photo_%1x%2.jpg").arg(size.width()).arg(size.height()));
    return image.save(path, "JPEG", 60) ? path : QString();
}

QString write_bytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    return file.fileName();
}

}  // namespace

class TestPictureFile : public QObject {
    Q_OBJECT

private slots:
    // Above Qt's default decode limit of 128 MB, below Lumora's cap: opened whole.
    void opens_phone_photos_whole_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("48 MP") << QSize(8000, 6000);
        QTest::newRow("50 MP") << QSize(8160, 6120);
    }
    void opens_phone_photos_whole() {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = write_photo(dir, size);
        QVERIFY(!path.isEmpty());

        const PictureFile picture = read_picture_file(path);
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.error));
        QCOMPARE(picture.image.size(), size);
        QCOMPARE(picture.size, size);
        QVERIFY(!picture.too_large);
        QCOMPARE(picture_refusal(picture, true), QString());
        const QColor left = picture.image.pixelColor(10, size.height() / 2);
        const QColor right = picture.image.pixelColor(size.width() - 10, size.height() / 2);
        QVERIFY(left.red() > 240 && left.blue() < 16);
        QVERIFY(right.blue() > 240 && right.red() < 16);
    }

    // A file that declares a size beyond the cap is refused from its header, without decoding
    // (this one holds a few bytes of pixels for 400 megapixels).
    void refuses_a_picture_beyond_the_cap() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path =
            write_bytes(dir, "huge.ppm", QByteArray("P6\n20000 20000\n255\n") + QByteArray(12, 0));
        const PictureFile picture = read_picture_file(path);
        QVERIFY(picture.image.isNull());
        QVERIFY(picture.too_large);
        QCOMPARE(picture.size, QSize(20000, 20000));
        QCOMPARE(picture_refusal(picture, true),
                 QString("图像太大（20000×20000），最多 100 百万像素"));
        QCOMPARE(picture_refusal(picture, false),
                 QString("the picture is too large (20000×20000); at most 100 megapixels"));
    }

    void gives_the_decoders_reason_data() {
        QTest::addColumn<QByteArray>("bytes");  // null: no file at all
        QTest::newRow("not a picture") << QByteArray("just some text\n");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("cut-off header") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
        QTest::newRow("missing") << QByteArray();
    }
    void gives_the_decoders_reason() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path =
            bytes.isNull() ? dir.filePath("missing.jpg") : write_bytes(dir, "bad.jpg", bytes);
        const PictureFile picture = read_picture_file(path);
        QVERIFY(picture.image.isNull());
        QVERIFY(!picture.too_large);
        QVERIFY(!picture.error.isEmpty());
        QCOMPARE(picture_refusal(picture, true), picture.error);
    }
};

QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_picture_file.moc"
