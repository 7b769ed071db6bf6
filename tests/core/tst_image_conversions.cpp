/*
 * Tests the conversions between OpenCV Mats and QImage or QPixmap. array_to_qimage and
 * image_to_qimage must choose RGB888 or RGBA8888 from the channel count, refuse other inputs with
 * a runtime_error message, and copy the pixels into packed rows. qimage_to_image must turn 32-bit
 * formats into four R,G,B,A channels and RGB888 into three channels without row padding, and must
 * refuse other formats. counting_mat supplies arrays whose bytes are all different, so a misplaced
 * byte shows up. error_text turns a thrown runtime_error into the message that the rows compare
 * against.
 */
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <functional>
#include <opencv2/core.hpp>

#include "core/image_conversions.h"

using namespace lumora;

namespace {

// A height x width x channels Mat whose bytes count up from 1.
cv::Mat counting_mat(int rows, int cols, int channels) {
    // CV_8UC(channels) gives 8-bit elements with the requested channel count. For example,
    // counting_mat(2, 3, 3) holds 18 bytes, which become 1 to 18.
    cv::Mat mat(rows, cols, CV_8UC(channels));
    // total() × elemSize() is the byte count of the whole Mat. Indexing data straight through
    // relies on a newly allocated Mat being continuous. Past 255 the uchar cast wraps the values
    // round.
    for (int i = 0; i < static_cast<int>(mat.total() * mat.elemSize()); ++i) {
        mat.data[i] = static_cast<uchar>(i + 1);
    }
    return mat;
}

// Returns the message of a std::runtime_error thrown by call, or an empty QString if nothing is
// thrown. Any other exception type passes through and fails the test.
QString error_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

}  // namespace

class TestImageConversions : public QObject {
    Q_OBJECT

private slots:
    void array_to_qimage_picks_the_format_by_channels_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bytes_per_line");
        // The expected stride is exactly width × channels with no padding: 3 × 3 = 9 for RGB and 3
        // × 4 = 12 for RGBA.
        QTest::newRow("rgb") << 3 << int(QImage::Format_RGB888) << 9;
        QTest::newRow("rgba") << 4 << int(QImage::Format_RGBA8888) << 12;
    }
    void array_to_qimage_picks_the_format_by_channels() {
        QFETCH(int, channels);
        QFETCH(int, format);
        QFETCH(int, bytes_per_line);
        QImage image;
        {
            // The inner block destroys the Mat before the checks, so the image cannot still be
            // reading the Mat's memory.
            const cv::Mat array = counting_mat(2, 3, channels);
            image = array_to_qimage(array);
        }
        // The array is gone: the image keeps its own pixels.
        QCOMPARE(image.size(), QSize(3, 2));
        QCOMPARE(int(image.format()), format);
        QCOMPARE(int(image.bytesPerLine()), bytes_per_line);
        // Walks both rows as one run of bytes. With a stride of 9, bytes 0 to 17 must read 1 to
        // 18, so the second row must follow the first with no gap.
        for (int i = 0; i < 2 * bytes_per_line; ++i) {
            QCOMPARE(int(image.constBits()[i]), i + 1);
        }
    }

    void array_to_qimage_refuses_other_channel_counts_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two channels") << int(CV_8UC2) << QStringLiteral("不支持的通道数");
        // A single-channel array is refused with the same message as a two-channel one.
        QTest::newRow("no third axis") << int(CV_8UC1) << QStringLiteral("不支持的通道数");
        // A float array has three channels but is refused for its depth, with a different message.
        QTest::newRow("float values")
            << int(CV_32FC3) << QStringLiteral("array_to_qimage: 8-bit values expected");
    }
    void array_to_qimage_refuses_other_channel_counts() {
        QFETCH(int, type);
        QFETCH(QString, expected);
        const cv::Mat array(2, 3, type, cv::Scalar::all(0));
        QCOMPARE(error_text([&] { array_to_qimage(array); }), expected);
        // image_to_qimage must refuse the same arrays with the same messages.
        QCOMPARE(error_text([&] { image_to_qimage(array); }), expected);
    }

    void a_view_gives_the_same_image_as_a_continuous_copy() {
        const cv::Mat wide = counting_mat(4, 7, 3);
        // The window is 3 × 2 at column 2, row 1. Its rows stay 7 × 3 = 21 bytes apart in the
        // parent, so the view is not continuous.
        const cv::Mat view = wide(cv::Rect(2, 1, 3, 2));
        QVERIFY(!view.isContinuous());
        const QImage from_view = array_to_qimage(view);
        const QImage from_copy = array_to_qimage(view.clone());
        QCOMPARE(from_view, from_copy);
        // The stride is 9, not the parent's 21, so the rows of a view are repacked.
        QCOMPARE(int(from_view.bytesPerLine()), 9);
    }

    void rgba8888_bytes_become_the_rgba_pixel() {
        QImage image(1, 1, QImage::Format_RGBA8888);
        uchar* bytes = image.bits();
        // RGBA8888 keeps its bytes in R, G, B, A order in memory. The Mat is expected to keep that
        // order rather than reverse it to B, G, R.
        bytes[0] = 1;
        bytes[1] = 2;
        bytes[2] = 3;
        bytes[3] = 4;
        const cv::Mat mat = qimage_to_image(image);
        QCOMPARE(mat.type(), CV_8UC4);
        QCOMPARE(mat.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));
    }

    void other_32_bit_formats_keep_their_colours_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QColor>("expected");
        const QColor opaque(10, 20, 30);
        const QColor half(200, 100, 50, 128);
        // ARGB32 and RGB32 store each pixel as a 32-bit word, so their byte order differs from
        // RGBA8888. The result must still come out as R, G, B, A.
        QTest::newRow("ARGB32") << int(QImage::Format_ARGB32) << opaque << opaque;
        QTest::newRow("ARGB32 translucent") << int(QImage::Format_ARGB32) << half << half;
        // An opaque QColor has alpha 255, so the formats without alpha are expected to give 255 in
        // the fourth channel.
        QTest::newRow("RGB32") << int(QImage::Format_RGB32) << opaque << opaque;
        QTest::newRow("RGBX8888") << int(QImage::Format_RGBX8888) << opaque << opaque;
        // Premultiplied storage comes back straight, to within the rounding of the storage.
        QTest::newRow("ARGB32 premultiplied")
            << int(QImage::Format_ARGB32_Premultiplied) << QColor(200, 100, 50, 255)
            << QColor(200, 100, 50, 255);
    }
    void other_32_bit_formats_keep_their_colours() {
        QFETCH(int, format);
        QFETCH(QColor, colour);
        QFETCH(QColor, expected);
        QImage image(5, 2, QImage::Format(format));
        image.fill(colour);
        const cv::Mat mat = qimage_to_image(image);
        QCOMPARE(mat.type(), CV_8UC4);
        QCOMPARE(mat.size(), cv::Size(5, 2));
        // Checks (1, 4), the last row and column of the 5 × 2 image, so a wrong stride would show
        // up there.
        QCOMPARE(mat.at<cv::Vec4b>(1, 4),
                 cv::Vec4b(expected.red(), expected.green(), expected.blue(), expected.alpha()));
    }

    void rgb888_rows_are_read_without_their_padding_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("through_array");
        // An RGB888 row takes 3 × width bytes, and Qt's own images pad each row to a multiple of
        // 4. Width 4 gives 12 bytes, width 3 gives 9 bytes padded to 12, and width 5 gives 15
        // bytes padded to 16.
        QTest::newRow("4 wide, no padding") << 4 << false;
        QTest::newRow("3 wide, Qt pads to 12 bytes") << 3 << false;
        // An image made by array_to_qimage has unpadded rows of 9 bytes, as the first test shows,
        // so both kinds of stride are exercised.
        QTest::newRow("3 wide, unpadded from an array") << 3 << true;
        QTest::newRow("5 wide, Qt pads to 16 bytes") << 5 << false;
    }
    void rgb888_rows_are_read_without_their_padding() {
        QFETCH(int, width);
        QFETCH(bool, through_array);
        QImage image;
        if (through_array) {
            image = array_to_qimage(counting_mat(3, width, 3));
        } else {
            image = QImage(width, 3, QImage::Format_RGB888);
            image.fill(Qt::black);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Red carries the row and green the column, so every pixel has a different
                    // colour.
                    image.setPixelColor(x, y, QColor(y, x, 7));
                }
            }
        }
        const cv::Mat mat = qimage_to_image(image);
        QCOMPARE(mat.type(), CV_8UC3);
        // A continuous Mat of width × 3 bytes per row proves the padding bytes were left out.
        QVERIFY(mat.isContinuous());
        QCOMPARE(mat.size(), cv::Size(width, 3));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                // The reference is what the QImage itself reports, so the counting bytes of the
                // array case are checked the same way as the drawn pixels.
                const QColor c = image.pixelColor(x, y);
                QCOMPARE(mat.at<cv::Vec3b>(y, x), cv::Vec3b(c.red(), c.green(), c.blue()));
            }
        }
    }

    void qimage_to_image_refuses_other_formats_data() {
        QTest::addColumn<QImage>("image");
        // Indexed, grayscale, 16-bit and null images must all fail with the same message.
        QTest::newRow("indexed") << QImage(4, 4, QImage::Format_Indexed8);
        QTest::newRow("grayscale") << QImage(4, 4, QImage::Format_Grayscale8);
        QTest::newRow("16-bit rgb") << QImage(4, 4, QImage::Format_RGB16);
        QTest::newRow("null") << QImage();
    }
    void qimage_to_image_refuses_other_formats() {
        QFETCH(QImage, image);
        QCOMPARE(error_text([&] { qimage_to_image(image); }),
                 QStringLiteral("Unsupported image format"));
    }

    void the_result_owns_its_pixels() {
        QImage image(2, 2, QImage::Format_RGBA8888);
        image.fill(QColor(1, 2, 3, 4));
        const cv::Mat mat = qimage_to_image(image);
        // Refilling the QImage after the conversion must leave the Mat unchanged, so the Mat
        // cannot share the image's buffer.
        image.fill(QColor(9, 9, 9, 9));
        QCOMPARE(mat.at<cv::Vec4b>(1, 1), cv::Vec4b(1, 2, 3, 4));
    }

    void image_to_qimage_round_trips() {
        // A 3 × 5 × 4 counting array holds 60 distinct bytes, 1 to 60.
        const cv::Mat mat = counting_mat(3, 5, 4);
        const cv::Mat back = qimage_to_image(image_to_qimage(mat));
        // reshape(1) makes both Mats single-channel, so != gives a one-channel mask that
        // countNonZero accepts. A count of zero means every byte survived the round trip.
        QCOMPARE(cv::countNonZero(back.reshape(1) != mat.reshape(1)), 0);
    }

    void pixmap_to_image_keeps_alpha_only_when_present() {
        QImage translucent(3, 2, QImage::Format_RGBA8888);
        translucent.fill(QColor(250, 0, 5, 128));
        // A pixmap built from a translucent image must give four channels with the alpha kept. (1,
        // 2) is row 1, column 2.
        const cv::Mat with_alpha = pixmap_to_image(QPixmap::fromImage(translucent));
        QCOMPARE(with_alpha.type(), CV_8UC4);
        QCOMPARE(with_alpha.at<cv::Vec4b>(1, 2)[3], uchar(128));

        QImage opaque(3, 2, QImage::Format_RGB888);
        opaque.fill(QColor(250, 0, 5));
        const cv::Mat without_alpha = pixmap_to_image(QPixmap::fromImage(opaque));
        QCOMPARE(without_alpha.type(), CV_8UC3);
        // Without alpha the result has three channels, still in R, G, B order.
        QCOMPARE(without_alpha.at<cv::Vec3b>(1, 2), cv::Vec3b(250, 0, 5));

        // A null pixmap must throw std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pixmap_to_image(QPixmap()));
    }
};

QTEST_MAIN(TestImageConversions)
#include "tst_image_conversions.moc"
