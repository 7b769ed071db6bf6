/*
 * Tests the bicubic resampler against a plain double-precision reference and against fixed
 * properties. reference_taps gives, for each output sample along one axis, a first source index
 * and normalised cubic weights. reference_resize premultiplies four-channel images, applies the
 * taps across columns and then rows, and divides alpha back out when rounding to bytes. Beyond
 * that comparison, the cases check hand-computed kernel values, uniform and transparent inputs,
 * views into a larger image, resize_bicubic_reach with resize_bicubic_region against the whole
 * result, and the requests that must throw.
 */
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "core/resample.h"

using namespace lumora;

// Lets QTest data columns carry cv::Size and cv::Rect, which QFETCH needs.
Q_DECLARE_METATYPE(cv::Size)
Q_DECLARE_METATYPE(cv::Rect)

namespace {

// The resize written as plainly as possible, in double: a whole-image premultiplied copy, the
// horizontal pass, then the vertical one, each output sample summing its window's taps. The
// resampler must agree with it within 1 per sample.
double cubic(double x) {
    // Values: cubic(0) = 1, cubic(1) = cubic(2) = 0, cubic(0.5) = 0.5625 and cubic(1.5) = -0.0625,
    // so the four taps at half-pixel offsets sum to 1.
    x = std::abs(x);
    if (x < 1.0) {
        return (1.5 * x - 2.5) * x * x + 1.0;
    }
    // The outer piece covers 1 to 2 pixels and holds the negative lobe; beyond 2 the kernel is
    // zero, which sets the support.
    return x < 2.0 ? (((x - 5.0) * x + 8.0) * x - 4.0) * -0.5 : 0.0;
}

// out[i] = sum of weights[i][k] * in[first[i] + k].
struct ReferenceTaps {
    // Index of the first source sample each output sample reads; never negative, since windows are
    // clipped at the image start.
    std::vector<int> first;
    // One weight per source sample read, normalised to sum to 1; rows differ in length where a
    // window is clipped.
    std::vector<std::vector<double>> weights;
};

ReferenceTaps reference_taps(int in_size, int out_size) {
    // Above 1 when shrinking; filter_scale then widens the kernel by that factor, so 16 columns to
    // 2 gives scale 8 and a support of 16 source pixels each side, while enlarging keeps the
    // support at 2.
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 2.0 * filter_scale;
    ReferenceTaps taps;
    for (int i = 0; i < out_size; ++i) {
        // Source-space position of output sample i's centre: enlarging 2 to 4 gives scale 0.5 and
        // centres 0.25, 0.75, 1.25 and 1.75.
        const double center = (i + 0.5) * scale;
        // For i = 0 of that example: lo = max(floor(-1.25), 0) = 0 and hi = min(floor(2.75), 2) =
        // 2; raw weights cubic(0.25) ≈ 0.867 and cubic(1.25) ≈ -0.070 total 0.797, giving about
        // 1.088 and -0.088, so 0 and 255 yield -22.5, later clamped to 0.
        const int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
        const int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
        std::vector<double> w;
        double total = 0.0;
        for (int x = lo; x < hi; ++x) {
            // x + 0.5 is source pixel x's centre, so the argument is its distance from center in
            // kernel units.
            w.push_back(cubic((x - center + 0.5) / filter_scale));
            total += w.back();
        }
        // Dividing by the total makes clipped edge windows sum to 1, so a uniform image keeps its
        // value at the borders.
        for (double& value : w) {
            value /= total;
        }
        taps.first.push_back(lo);
        taps.weights.push_back(w);
    }
    return taps;
}

// Works in CV_64F throughout and rounds only once, after both passes.
cv::Mat reference_resize(const cv::Mat& image, int width, int height) {
    const int channels = image.channels();
    cv::Mat work;
    image.convertTo(work, CV_64F);
    if (channels == 4) {
        for (int y = 0; y < work.rows; ++y) {
            for (int x = 0; x < work.cols; ++x) {
                cv::Vec4d& p = work.at<cv::Vec4d>(y, x);
                for (int c = 0; c < 3; ++c) {
                    // Premultiplying scales colour by alpha / 255, so a fully transparent pixel
                    // adds no colour to its neighbours however bright its channels are.
                    p[c] *= p[3] / 255.0;
                }
            }
        }
    }
    // An axis whose size is unchanged is skipped; its taps would be cubic at whole offsets, 1 at
    // the sample and 0 elsewhere, so the pass would change nothing.
    if (work.cols != width) {
        const ReferenceTaps taps = reference_taps(work.cols, width);
        cv::Mat next(work.rows, width, CV_64FC(channels), cv::Scalar::all(0));
        for (int y = 0; y < work.rows; ++y) {
            for (int i = 0; i < width; ++i) {
                for (std::size_t k = 0; k < taps.weights[i].size(); ++k) {
                    for (int c = 0; c < channels; ++c) {
                        // Samples are interleaved, so sample i's channel c sits at i * channels +
                        // c.
                        next.ptr<double>(y)[i * channels + c] +=
                            taps.weights[i][k] *
                            work.ptr<double>(y)[(taps.first[i] + int(k)) * channels + c];
                    }
                }
            }
        }
        work = next;
    }
    if (work.rows != height) {
        const ReferenceTaps taps = reference_taps(work.rows, height);
        cv::Mat next(height, work.cols, CV_64FC(channels), cv::Scalar::all(0));
        for (int j = 0; j < height; ++j) {
            for (std::size_t k = 0; k < taps.weights[j].size(); ++k) {
                // row(j) is a header on next's data, so += adds the weighted source row into next
                // in place.
                next.row(j) += taps.weights[j][k] * work.row(taps.first[j] + int(k));
            }
        }
        work = next;
    }
    // lround rounds halves away from zero; clamping to 0..255 saturates the overshoot from the
    // negative lobes.
    const auto to_byte = [](double v) { return std::clamp(std::lround(v), 0L, 255L); };
    cv::Mat out(height, width, image.type());
    for (int y = 0; y < height; ++y) {
        const double* src = work.ptr<double>(y);
        std::uint8_t* dst = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < width * channels; x += channels) {
            // Alpha is rounded first; when it rounds to 0 the colour is forced to 0, giving the
            // all-zero transparent pixel the alpha checks expect.
            const long alpha = channels == 4 ? to_byte(src[x + 3]) : 0;
            for (int c = 0; c < channels; ++c) {
                long value = to_byte(src[x + c]);
                if (channels == 4) {
                    value = c == 3       ? alpha
                            : alpha == 0 ? 0
                                         : to_byte(src[x + c] * 255.0 / src[x + 3]);
                }
                dst[x + c] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return out;
}

// Random pixels in a buffer of exactly the image's bytes, so that the address sanitizer
// reports any read past its last pixel. With four channels a third of the pixels are fully
// transparent and many others faint, where dividing by alpha magnifies every error.
struct ExactImage {
    // Owns the pixels; image wraps them without owning or copying, so image stays valid only while
    // bytes lives.
    std::unique_ptr<std::uint8_t[]> bytes;
    cv::Mat image;
};

ExactImage random_image(int width, int height, int channels, std::uint64_t seed) {
    cv::Mat pixels(height, width, CV_8UC(channels));
    cv::RNG rng(seed);
    // The upper bound is exclusive, so every byte value from 0 to 255 can appear.
    rng.fill(pixels, cv::RNG::UNIFORM, 0, 256);
    if (channels == 4) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uchar& alpha = pixels.at<cv::Vec4b>(y, x)[3];
                // Kind 0 makes alpha 0, kind 1 a faint 1 to 7, and kind 2 keeps the random value,
                // each for about a third of the pixels.
                const int kind = rng.uniform(0, 3);
                alpha = kind == 0 ? 0 : kind == 1 ? static_cast<uchar>(rng.uniform(1, 8)) : alpha;
            }
        }
    }
    ExactImage exact;
    // pixels is freshly allocated and so continuous: total() * elemSize() covers every byte with
    // no row padding.
    const std::size_t size = pixels.total() * pixels.elemSize();
    exact.bytes = std::make_unique<std::uint8_t[]>(size);
    std::copy(pixels.datastart, pixels.datastart + size, exact.bytes.get());
    // A cv::Mat built on outside data neither copies nor frees it, and its rows are packed with no
    // slack after the last pixel.
    exact.image = cv::Mat(height, width, pixels.type(), exact.bytes.get());
    return exact;
}

}  // namespace

class TestResample : public QObject {
    Q_OBJECT

private slots:
    void an_image_of_the_target_size_is_copied_unchanged() {
        cv::Mat image(5, 7, CV_8UC4);
        cv::randu(image, 0, 256);
        const cv::Mat out = resize_bicubic(image, 7, 5);
        // A different data pointer shows a copy was made rather than the input handed back.
        QVERIFY(out.data != image.data);
        QCOMPARE(cv::countNonZero(out.reshape(1) != image.reshape(1)), 0);
    }

    void the_kernel_is_the_cubic_with_a_minus_one_half() {
        // Enlarging (0, 255) to four samples: the weights at 0.25 and 1.25 pixels from the
        // source centres give -22.5 (held at 0) and 52.8 (53) with a = -0.5.
        const cv::Mat row = (cv::Mat_<uchar>(1, 2) << 0, 255);
        // The middle two samples mirror each other around the centre, so 202 = 255 - 53.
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
        // Opaque colour: weights that sum to 1 reproduce each channel and dividing by alpha 255
        // leaves it unchanged, so every sample must match exactly, the 1 by 1 result included.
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
                    // A pixel whose alpha rounds to 0 must carry no colour at all.
                    QCOMPARE(p, cv::Vec4b(0, 0, 0, 0));
                    continue;
                }
                ++shown;
                // Every visible contribution is (0, 255, 0) premultiplied, so dividing by alpha
                // must give it back exactly.
                QCOMPARE(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(0, 255, 0));
            }
        }
        // Guards against a result that is transparent everywhere, which would pass the loop above
        // without checking anything.
        QVERIFY(shown > 0);
    }

    void shrinking_lets_every_source_pixel_contribute() {
        // Shrinking 16 columns to 2 widens the kernel eightfold: a single opaque column shows
        // wherever it lies. With a fixed support of 2 source pixels most positions would vanish.
        for (int column = 0; column < 16; ++column) {
            cv::Mat image(1, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0));
            image.at<cv::Vec4b>(0, column) = cv::Vec4b(255, 255, 255, 255);
            const cv::Mat out = resize_bicubic(image, 2, 1);
            // Only alpha is summed: the column counts as shown if either output sample carries any
            // of it.
            QVERIFY2(out.at<cv::Vec4b>(0, 0)[3] + out.at<cv::Vec4b>(0, 1)[3] > 0,
                     qPrintable(QString::number(column)));
        }
    }

    void agrees_with_the_plain_reference_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<cv::Size>("from");
        QTest::addColumn<cv::Size>("to");
        QTest::newRow("shrink RGB") << 3 << cv::Size(64, 48) << cv::Size(21, 17);
        QTest::newRow("shrink RGBA") << 4 << cv::Size(64, 48) << cv::Size(21, 17);
        QTest::newRow("shrink grey") << 1 << cv::Size(64, 48) << cv::Size(21, 17);
        QTest::newRow("enlarge RGB") << 3 << cv::Size(17, 13) << cv::Size(50, 41);
        QTest::newRow("enlarge RGBA") << 4 << cv::Size(17, 13) << cv::Size(50, 41);
        QTest::newRow("enlarge grey") << 1 << cv::Size(17, 13) << cv::Size(50, 41);
        QTest::newRow("narrower, taller") << 4 << cv::Size(40, 9) << cv::Size(13, 30);
        QTest::newRow("wider, shorter") << 3 << cv::Size(9, 40) << cv::Size(30, 13);
        QTest::newRow("width only") << 4 << cv::Size(33, 20) << cv::Size(11, 20);
        QTest::newRow("height only") << 3 << cv::Size(20, 33) << cv::Size(20, 70);
        QTest::newRow("width shrinks most") << 4 << cv::Size(120, 30) << cv::Size(10, 25);
        QTest::newRow("height shrinks most") << 4 << cv::Size(30, 120) << cv::Size(25, 10);
        QTest::newRow("odd sizes") << 3 << cv::Size(101, 77) << cv::Size(37, 53);
        QTest::newRow("one pixel source") << 4 << cv::Size(1, 1) << cv::Size(5, 3);
        QTest::newRow("to one pixel") << 3 << cv::Size(37, 23) << cv::Size(1, 1);
        QTest::newRow("one column") << 3 << cv::Size(1, 50) << cv::Size(1, 7);
        QTest::newRow("one row") << 1 << cv::Size(50, 1) << cv::Size(130, 1);
        QTest::newRow("two pixels enlarged far") << 4 << cv::Size(2, 2) << cv::Size(300, 200);
        QTest::newRow("4000 columns to 7") << 4 << cv::Size(4000, 5) << cv::Size(7, 2);
        QTest::newRow("4000 rows to 7") << 3 << cv::Size(5, 4000) << cv::Size(2, 7);
        QTest::newRow("grey, odd row lengths") << 1 << cv::Size(53, 19) << cv::Size(17, 44);
    }
    void agrees_with_the_plain_reference() {
        QFETCH(int, channels);
        QFETCH(cv::Size, from);
        QFETCH(cv::Size, to);
        // A fixed seed makes a failing row reproducible.
        const ExactImage source = random_image(from.width, from.height, channels, 11);
        const cv::Mat out = resize_bicubic(source.image, to.width, to.height);
        const cv::Mat expected = reference_resize(source.image, to.width, to.height);
        QCOMPARE(out.type(), source.image.type());
        QCOMPARE(out.size(), to);
        QVERIFY(out.isContinuous());
        cv::Mat difference;
        // reshape(1) turns channels into extra columns, so the reported x is the value index in
        // the row, pixel times channels plus channel.
        cv::absdiff(out.reshape(1), expected.reshape(1), difference);
        double worst = 0.0;
        cv::Point at;
        cv::minMaxLoc(difference, nullptr, &worst, nullptr, &at);
        QVERIFY2(
            worst <= 1.0,
            qPrintable(
                QStringLiteral("%1 apart at value %2 of row %3").arg(worst).arg(at.x).arg(at.y)));
        if (channels == 4) {
            for (int y = 0; y < out.rows; ++y) {
                for (int x = 0; x < out.cols; ++x) {
                    const cv::Vec4b p = out.at<cv::Vec4b>(y, x);
                    // Any pixel with alpha 0 must be all zeros, as the reference makes it.
                    QVERIFY(p[3] != 0 || p == cv::Vec4b(0, 0, 0, 0));
                }
            }
        }
    }

    void a_part_of_a_larger_image_is_read_within_its_bounds() {
        // A region's rows are not contiguous: each must be read through its own row pointer and
        // only within the region's columns, giving what a copy of the region gives.
        const ExactImage whole = random_image(40, 30, 4, 5);
        // A 25 by 19 view at (7, 4): its rows lie 40 pixels apart in memory, 15 of them outside
        // the view.
        const cv::Mat part = whole.image(cv::Rect(7, 4, 25, 19));
        QVERIFY(!part.isContinuous());
        const cv::Mat out = resize_bicubic(part, 11, 40);
        // clone() packs the same pixels into a continuous image, so equal results show the view's
        // rows were read correctly.
        const cv::Mat expected = resize_bicubic(part.clone(), 11, 40);
        QCOMPARE(cv::countNonZero(out.reshape(1) != expected.reshape(1)), 0);
    }

    void a_region_is_that_part_of_the_whole_result_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<cv::Size>("from");
        QTest::addColumn<cv::Size>("to");
        QTest::addColumn<cv::Rect>("region");
        QTest::newRow("shrink, middle")
            << 4 << cv::Size(300, 60) << cv::Size(70, 23) << cv::Rect(20, 5, 31, 9);
        QTest::newRow("enlarge, corner")
            << 4 << cv::Size(31, 17) << cv::Size(140, 90) << cv::Rect(0, 0, 40, 25);
        QTest::newRow("enlarge, far corner")
            << 3 << cv::Size(31, 17) << cv::Size(140, 90) << cv::Rect(101, 70, 39, 20);
        QTest::newRow("cut to the result")
            << 4 << cv::Size(50, 50) << cv::Size(35, 80) << cv::Rect(-10, 60, 100, 100);
        QTest::newRow("one pixel")
            << 1 << cv::Size(64, 48) << cv::Size(21, 17) << cv::Rect(9, 8, 1, 1);
        QTest::newRow("width alone changes")
            << 4 << cv::Size(120, 30) << cv::Size(10, 30) << cv::Rect(2, 3, 5, 20);
        QTest::newRow("height shrinks most")
            << 4 << cv::Size(30, 400) << cv::Size(25, 10) << cv::Rect(4, 2, 17, 6);
        QTest::newRow("whole") << 4 << cv::Size(64, 48) << cv::Size(21, 17)
                               << cv::Rect(0, 0, 21, 17);
    }
    void a_region_is_that_part_of_the_whole_result() {
        // Only what the region reads is handed over, and the region's pixels are exactly those
        // of the whole result: a caller renders only the source that a frame shows.
        QFETCH(int, channels);
        QFETCH(cv::Size, from);
        QFETCH(cv::Size, to);
        QFETCH(cv::Rect, region);
        const ExactImage source = random_image(from.width, from.height, channels, 7);
        const cv::Mat whole = resize_bicubic(source.image, to.width, to.height);
        // reach is the source rectangle the region's pixels depend on, in source coordinates.
        const cv::Rect reach = resize_bicubic_reach(from, to.width, to.height, region);
        // Intersecting with the source leaves reach unchanged only if it already lies within the
        // source.
        QVERIFY((reach & cv::Rect(cv::Point(0, 0), from)) == reach);
        const cv::Mat out =
            resize_bicubic_region(source.image(reach).clone(), from, to.width, to.height, region);
        // The region is clipped to the result: for "cut to the result", (-10, 60, 100, 100)
        // against 35 by 80 leaves (0, 60, 35, 20).
        const cv::Rect inside = region & cv::Rect(cv::Point(0, 0), to);
        QCOMPARE(out.size(), inside.size());
        QCOMPARE(cv::countNonZero(out.reshape(1) != whole(inside).reshape(1)), 0);
        // A shrink reads about the region's share of the source, not all of it.
        if (from.width > to.width && inside.width < to.width) {
            QVERIFY(reach.width < from.width);
        }
        // Handing the whole source instead of its reach must be refused; when the region is the
        // whole result its reach may cover the entire source, so a 1 by 1 region is used instead
        // to make the image larger than its reach.
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument,
            resize_bicubic_region(
                source.image, from, to.width, to.height,
                inside == cv::Rect(cv::Point(0, 0), to) ? cv::Rect(1, 1, 1, 1) : inside));
    }

    void invalid_requests_throw() {
        const cv::Mat image(4, 4, CV_8UC4, cv::Scalar::all(1));
        // Widths and heights below 1 are rejected.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resize_bicubic(image, 0, 4));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resize_bicubic(image, 4, -1));
        // An empty image and a two-channel one are rejected; the other cases use one, three and
        // four channels.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, resize_bicubic(cv::Mat(), 4, 4));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 resize_bicubic(cv::Mat(4, 4, CV_8UC2), 2, 2));
    }
};

// Runs without a GUI application; the moc include supplies the meta-object code for the Q_OBJECT
// class declared here.
QTEST_GUILESS_MAIN(TestResample)
#include "tst_resample.moc"
