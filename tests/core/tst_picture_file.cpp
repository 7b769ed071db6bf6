#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "core/picture_file.h"
#include "support/refused_paths.h"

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

// A BMP header of width x height, 24 bits a pixel, followed by a few bytes of pixels: the size is
// read from the header, so a picture of any size costs a few bytes.
QByteArray bmp_header(int width, int height) {
    QByteArray bytes(54, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian<quint32>(54 + 16, bytes.data() + 2);  // file size
    qToLittleEndian<quint32>(54, bytes.data() + 10);      // offset of the pixels
    qToLittleEndian<quint32>(40, bytes.data() + 14);      // BITMAPINFOHEADER
    qToLittleEndian<qint32>(width, bytes.data() + 18);
    qToLittleEndian<qint32>(height, bytes.data() + 22);
    qToLittleEndian<quint16>(1, bytes.data() + 26);   // planes
    qToLittleEndian<quint16>(24, bytes.data() + 28);  // bits a pixel
    return bytes + QByteArray(16, 0);
}

// CRC-32 of a PNG chunk's type and data, bit by bit.
quint32 png_crc(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xffffffffu;
}

QByteArray png_chunk(const char* type, const QByteArray& data) {
    QByteArray length(4, 0);
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), length.data());
    const QByteArray typed = QByteArray(type) + data;
    QByteArray crc(4, 0);
    qToBigEndian<quint32>(png_crc(typed), crc.data());
    return length + typed + crc;
}

// A zlib stream of `count` (at least 1) zero bytes, written by hand so that the test never holds
// the raw bytes: one fixed-Huffman block of a literal zero, then back-references of 258 bytes at
// distance 1, the rest as literal zeros; the Adler-32 of zeros is 1 + (count mod 65521) << 16.
QByteArray zlib_zeros(qint64 count) {
    QByteArray out("\x78\x01", 2);
    quint32 bits = 0;
    int filled = 0;
    const auto put = [&](quint32 value, int length) {  // the low bit first
        bits |= value << filled;
        filled += length;
        while (filled >= 8) {
            out.append(static_cast<char>(bits & 0xff));
            bits >>= 8;
            filled -= 8;
        }
    };
    const auto put_code = [&](quint32 code, int length) {  // Huffman codes: the high bit first
        for (int bit = length - 1; bit >= 0; --bit) {
            put((code >> bit) & 1u, 1);
        }
    };
    put(1, 1);          // the last block
    put(1, 2);          // fixed Huffman codes
    put_code(0x30, 8);  // the literal 0
    qint64 left = count - 1;
    for (; left >= 258; left -= 258) {
        put_code(0xc5, 8);  // length 258
        put_code(0, 5);     // distance 1
    }
    for (; left > 0; --left) {
        put_code(0x30, 8);
    }
    put_code(0, 7);  // the end of the block
    put(0, 7);       // to a whole byte
    QByteArray adler(4, 0);
    qToBigEndian<quint32>(static_cast<quint32>(((count % 65521) << 16) | 1), adler.data());
    return out + adler;
}

// A black 16-bit RGB PNG (Qt decodes it into 8 bytes a pixel).
QByteArray black_png16(int width, int height) {
    QByteArray header(13, 0);
    qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
    header[8] = 16;  // bits a sample
    header[9] = 2;   // RGB
    const qint64 raw = static_cast<qint64>(height) * (1 + static_cast<qint64>(width) * 6);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", zlib_zeros(raw)) + png_chunk("IEND", QByteArray());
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

    // The cap holds at exactly kLargestPicturePixels: 10000 x 10000 is taken, one pixel more
    // (17 x 5882353) is refused from the header. Qt takes a BMP whose pixels are cut off.
    void the_cap_is_exact_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("100 000 000 pixels") << QSize(10000, 10000) << true;
        QTest::newRow("100 000 001 pixels, tall") << QSize(17, 5882353) << false;
        QTest::newRow("100 000 001 pixels, wide") << QSize(5882353, 17) << false;
        QTest::newRow("one row more") << QSize(10000, 10001) << false;
    }
    void the_cap_is_exact() {
        QFETCH(QSize, size);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path =
            write_bytes(dir, "picture.bmp", bmp_header(size.width(), size.height()));
        const PictureFile picture = read_picture_file(path);
        QCOMPARE(picture.size, size);
        QCOMPARE(picture.too_large, !taken);
        QCOMPARE(picture.image.isNull(), !taken);
        QCOMPARE(picture_refusal(picture, false).isEmpty(), taken);
    }

    // A 16-bit picture takes 8 bytes a pixel: this one, 412 MiB decoded, needs more than 4 bytes
    // a pixel of the cap. The limit stays set after the read (Qt's limit is process-wide).
    void a_large_16_bit_picture_decodes() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = write_bytes(dir, "deep.png", black_png16(9000, 6000));
        QVERIFY(!path.isEmpty());
        const PictureFile picture = read_picture_file(path);
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.error));
        QCOMPARE(picture.image.size(), QSize(9000, 6000));
        QCOMPARE(picture.image.depth(), 64);
        QCOMPARE(picture.image.pixelColor(8999, 5999), QColor(Qt::black));
        QCOMPARE(QImageReader::allocationLimit(), int(kLargestPicturePixels * 8 / 1'000'000));
    }

    void gives_the_decoders_reason_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not a picture") << QByteArray("just some text\n");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("cut-off header") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
    }
    void gives_the_decoders_reason() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = write_bytes(dir, "bad.jpg", bytes);
        const PictureFile picture = read_picture_file(path);
        QVERIFY(picture.image.isNull());
        QVERIFY(!picture.too_large);
        QVERIFY(!picture.refusal);
        QVERIFY(!picture.error.isEmpty());
        QCOMPARE(picture_refusal(picture, true), picture.error);
    }

    // What is not a regular file of at most kLargestPictureFileBytes is refused before any
    // decoder sees it, at once, with the reason in both languages.
    void refuses_what_is_not_a_picture_file_data() {
        QTest::addColumn<QString>("kind");
        add_refused_path_rows();
        QTest::newRow("missing") << "missing";
    }
    void refuses_what_is_not_a_picture_file() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("picture.png");
        if (kind != "missing") {
            QVERIFY(lay_refused_path(kind, path, kLargestPictureFileBytes));
        }
        const PictureFile picture = read_picture_file(path);
        QVERIFY(picture.image.isNull());
        QVERIFY(picture.refusal);
        const QString chinese =
            kind == "missing" ? QString("文件不存在") : refused_path_reason(kind, true, "1024");
        const QString english = kind == "missing" ? QString("the file does not exist")
                                                  : refused_path_reason(kind, false, "1024");
        QCOMPARE(picture_refusal(picture, true), chinese);
        QCOMPARE(picture_refusal(picture, false), english);
    }
};

QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_picture_file.moc"
