#include <QTest>
#include <opencv2/core.hpp>

#include "core/resample.h"

using namespace lumora;

class TestResample : public QObject {
    Q_OBJECT

private slots:
    void an_image_of_the_target_size_is_copied_unchanged() {
        cv::Mat image(5, 7, CV_8UC4);
        cv::randu(image, 0, 256);
        const cv::Mat out = resize_bicubic(image, 7, 5);
        QVERIFY(out.data != image.data);
        QCOMPARE(cv::countNonZero(out.reshape(1) != image.reshape(1)), 0);
    }

    void the_kernel_is_the_cubic_with_a_minus_one_half() {
        // Enlarging (0, 255) to four samples: the weights at 0.25 and 1.25 pixels from the
        // source centres give -22.5 (held at 0) and 52.8 (53) with a = -0.5.
        const cv::Mat row = (cv::Mat_<uchar>(1, 2) << 0, 255);
        const cv::Mat out = resize_bicubic(row, 4, 1);
        QCOMPARE(out.type(), CV_8UC1);
        QCOMPARE(int(out.at<uchar>(0, 0)), 0);
        QCOMPARE(int(out.at<uchar>(0, 1)), 53);
        QCOMPARE(int(out.at<uchar>(0, 2)), 202);
        QCOMPARE(int(out.at<uchar>(0, 3)), 255);
    }

    void a_uniform_image_stays_uniform_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("shrink") << 13 << 4;
        QTest::newRow("enlarge") << 97 << 41;
        QTest::newRow("one pixel") << 1 << 1;
        QTest::newRow("mixed") << 80 << 3;
    }
    void a_uniform_image_stays_uniform() {
        QFETCH(int, width);
        QFETCH(int, height);
        const cv::Mat image(23, 31, CV_8UC4, cv::Scalar(12, 200, 99, 255));
        const cv::Mat out = resize_bicubic(image, width, height);
        QCOMPARE(out.size(), cv::Size(width, height));
        QVERIFY(out.isContinuous());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                QCOMPARE(out.at<cv::Vec4b>(y, x), cv::Vec4b(12, 200, 99, 255));
            }
        }
    }

    void transparent_colour_does_not_bleed_in_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("shrink") << 9 << 5;
        QTest::newRow("enlarge") << 60 << 33;
    }
    void transparent_colour_does_not_bleed_in() {
        QFETCH(int, width);
        QFETCH(int, height);
        // Opaque green stripes on fully transparent red: resampled on premultiplied alpha, no
        // pixel that shows anything may carry red.
        cv::Mat image(20, 24, CV_8UC4, cv::Scalar(255, 0, 0, 0));
        for (int x = 0; x < image.cols; x += 4) {
            image.col(x).setTo(cv::Scalar(0, 255, 0, 255));
        }
        const cv::Mat out = resize_bicubic(image, width, height);
        int shown = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const cv::Vec4b p = out.at<cv::Vec4b>(y, x);
                if (p[3] == 0) {
                    QCOMPARE(p, cv::Vec4b(0, 0, 0, 0));
                    continue;
                }
                ++shown;
                QCOMPARE(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(0, 255, 0));
            }
        }
        QVERIFY(shown > 0);
    }

    void shrinking_lets_every_source_pixel_contribute() {
        // Shrinking 16 columns to 2 widens the kernel eightfold: a single opaque column shows
        // wherever it lies. With a fixed support of 2 source pixels most positions would vanish.
        for (int column = 0; column < 16; ++column) {
            cv::Mat image(1, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0));
            image.at<cv::Vec4b>(0, column) = cv::Vec4b(255, 255, 255, 255);
            const cv::Mat out = resize_bicubic(image, 2, 1);
            QVERIFY2(out.at<cv::Vec4b>(0, 0)[3] + out.at<cv::Vec4b>(0, 1)[3] > 0,
                     qPrintable(QString::number(column)));
        }
    }

    void invalid_requests_throw() {
        const cv::Mat image(4, 4, CV_8UC4, cv::Scalar::all(1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resize_bicubic(image, 0, 4));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resize_bicubic(image, 4, -1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resize_bicubic(cv::Mat(), 4, 4));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 resize_bicubic(cv::Mat(4, 4, CV_8UC2), 2, 2));
    }
};

QTEST_GUILESS_MAIN(TestResample)
#include "tst_resample.moc"
