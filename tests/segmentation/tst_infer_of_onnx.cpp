#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "segmentation/infer_of_onnx.h"

using namespace lumora;

Q_DECLARE_METATYPE(cv::Mat)

namespace {

const QSize kModelSize(256, 144);

PaddleSegOnnx tiny_runner() {
    const auto session = ModelSession::open(QStringLiteral(LUMORA_TEST_MODEL_FILE));
    return PaddleSegOnnx(session->target_size(), session, session->input_name(),
                         session->output_name());
}

// C x H x W scores, every value `background`, with `person` (class C-1) set from a mask.
cv::Mat scores(int classes, const cv::Mat& person_mask, float person, float background) {
    const int dims[] = {classes, person_mask.rows, person_mask.cols};
    cv::Mat pred(3, dims, CV_32F, cv::Scalar(background));
    cv::Mat last(person_mask.rows, person_mask.cols, CV_32F, pred.ptr<float>(classes - 1));
    last.setTo(person, person_mask);
    return pred;
}

// 2 x 2 dilation with the kernel's anchor at (1, 1): a pixel takes the largest of itself and its
// left, upper and upper-left neighbours. Written out so that the test does not lean on OpenCV.
cv::Mat dilate_2x2(const cv::Mat& mask) {
    cv::Mat out(mask.size(), CV_8U);
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            uchar v = mask.at<uchar>(y, x);
            if (x > 0)
                v = std::max(v, mask.at<uchar>(y, x - 1));
            if (y > 0)
                v = std::max(v, mask.at<uchar>(y - 1, x));
            if (x > 0 && y > 0)
                v = std::max(v, mask.at<uchar>(y - 1, x - 1));
            out.at<uchar>(y, x) = v;
        }
    }
    return out;
}

cv::Mat channel(const cv::Mat& image, int c) {
    cv::Mat plane;
    cv::extractChannel(image, plane, c);
    return plane;
}

bool equal(const cv::Mat& a, const cv::Mat& b) {
    return a.size == b.size && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The cut-out step by step from a dilated mask: the masked copy, then each outer contour's box
// blurred as a copy of its own (so nothing outside it can be read), then the mask as alpha.
cv::Mat step_by_step_cut_out(const cv::Mat& frame, const cv::Mat& dilated) {
    cv::Mat cut = cv::Mat::zeros(frame.size(), CV_8UC3);
    cv::bitwise_and(frame, frame, cut, dilated);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        cv::Mat blurred;
        cv::blur(cut(box).clone(), blurred, cv::Size(2, 2));
        blurred.copyTo(cut(box));
    }
    std::vector<cv::Mat> planes;
    cv::split(cut, planes);
    planes.push_back(dilated);
    cv::Mat result;
    cv::merge(planes, result);
    return result;
}

}  // namespace

class TestInferOfOnnx : public QObject {
    Q_OBJECT

private slots:
    void normalize_follows_the_float32_steps_for_every_byte() {
        // A model-size frame (no resampling) holding every byte value in every channel.
        cv::Mat frame(kModelSize.height(), kModelSize.width(), CV_8UC3);
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const int v = (y * frame.cols + x) % 256;
                frame.at<cv::Vec3b>(y, x) = cv::Vec3b(v, (v + 85) % 256, (v + 170) % 256);
            }
        }
        const cv::Mat tensor = tiny_runner().normalize(frame);
        QCOMPARE(tensor.dims, 4);
        QCOMPARE(tensor.type(), CV_32F);
        QCOMPARE((std::vector<int>{tensor.size[0], tensor.size[1], tensor.size[2], tensor.size[3]}),
                 (std::vector<int>{1, 3, 144, 256}));
        const int plane = frame.rows * frame.cols;
        const float* t = tensor.ptr<float>();
        for (int i = 0; i < plane; ++i) {
            const cv::Vec3b bgr = frame.at<cv::Vec3b>(i / frame.cols, i % frame.cols);
            for (int c = 0; c < 3; ++c) {  // tensor channels R, G, B
                const float v = bgr[2 - c];
                float expected = v / 255.0f;
                expected = expected - 0.5f;
                expected = expected / 0.229f;
                const float got = t[c * plane + i];
                if (std::memcmp(&got, &expected, sizeof(float)) != 0) {
                    QFAIL(qPrintable(QStringLiteral("byte %1 channel %2: %3, expected %4")
                                         .arg(v)
                                         .arg(c)
                                         .arg(got, 0, 'g', 9)
                                         .arg(expected, 0, 'g', 9)));
                }
            }
        }
        // The divisor is 0.229 (not 0.5): the extremes lie near +-2.1834.
        QVERIFY(std::abs(PaddleSegOnnx::normalized_value(255) - 2.18340611f) < 1e-6f);
        QVERIFY(std::abs(PaddleSegOnnx::normalized_value(0) + 2.18340611f) < 1e-6f);
    }

    void normalize_resizes_to_the_target_size() {
        const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat tensor = tiny_runner().normalize(frame);
        QCOMPARE(tensor.size[2], 144);
        QCOMPARE(tensor.size[3], 256);
        const float* t = tensor.ptr<float>();
        QCOMPARE(t[0], PaddleSegOnnx::normalized_value(30));
        QCOMPARE(t[144 * 256 * 2 + 500], PaddleSegOnnx::normalized_value(10));
    }

    // The tiny model scores a pixel as person exactly when its red byte is 128 or more.
    void a_model_size_frame_keeps_a_pure_mask_up_to_the_dilation() {
        cv::Mat frame(kModelSize.height(), kModelSize.width(), CV_8UC3);
        cv::RNG rng(7);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat result = tiny_runner().run(frame);
        QCOMPARE(result.type(), CV_8UC4);
        QCOMPARE(result.size(), frame.size());

        cv::Mat person;
        cv::compare(channel(frame, 2), 128, person, cv::CMP_GE);
        const cv::Mat alpha = channel(result, 3);
        QVERIFY(equal(alpha, dilate_2x2(person)));
    }

    void no_person_score_gives_a_transparent_black_image_data() {
        QTest::addColumn<cv::Mat>("pred");
        const cv::Mat all(kModelSize.height(), kModelSize.width(), CV_8U, cv::Scalar(255));
        QTest::newRow("all negative") << scores(2, all, -1.0f, -1.0f);
        QTest::newRow("exactly zero is background") << scores(2, all, 0.0f, 5.0f);
        QTest::newRow("only the first class is positive") << scores(2, all, -3.0f, 3.0f);
        QTest::newRow("not a number") << scores(2, all, std::nanf(""), 1.0f);
    }
    void no_person_score_gives_a_transparent_black_image() {
        QFETCH(cv::Mat, pred);
        const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(200, 150, 100));
        const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, pred);
        QCOMPARE(result.type(), CV_8UC4);
        QCOMPARE(result.size(), frame.size());
        QCOMPARE(cv::countNonZero(result.reshape(1)), 0);
    }

    void a_frame_without_red_gives_nothing_through_the_model() {
        const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(255, 255, 127));
        const cv::Mat result = tiny_runner().run(frame);
        QCOMPARE(result.size(), frame.size());
        QCOMPARE(cv::countNonZero(result.reshape(1)), 0);
    }

    // Dilation moves a mask right and down, so a mask on the last column (or row) stays one
    // pixel wide (or high). If the blur read beyond that box it would mix in the black
    // neighbours and darken the colour.
    void a_thin_box_is_blurred_on_its_own_data() {
        QTest::addColumn<cv::Rect>("person");
        QTest::newRow("last column") << cv::Rect(255, 0, 1, 144);
        QTest::newRow("last row") << cv::Rect(0, 143, 256, 1);
        QTest::newRow("last column, lower half") << cv::Rect(255, 72, 1, 72);
        QTest::newRow("bottom-right pixel") << cv::Rect(255, 143, 1, 1);
    }
    void a_thin_box_is_blurred_on_its_own() {
        QFETCH(cv::Rect, person);
        const cv::Mat frame(kModelSize.height(), kModelSize.width(), CV_8UC3,
                            cv::Scalar(200, 100, 50));
        cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
        mask(person).setTo(255);
        const cv::Mat result =
            PaddleSegOnnx::remove_background_with_rgba(frame, scores(2, mask, 4.0f, -4.0f));
        cv::Mat expected = cv::Mat::zeros(frame.size(), CV_8UC4);
        expected(person).setTo(cv::Scalar(200, 100, 50, 255));
        QVERIFY(equal(result, expected));
    }

    // Clusters of every shape, with holes and with boxes that overlap other clusters: only the
    // outer contours are blurred, each box on its own, in findContours' order.
    void speckled_masks_blur_each_outer_box_on_its_own() {
        cv::Mat frame(kModelSize.height(), kModelSize.width(), CV_8UC3);
        cv::RNG rng(5);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        cv::Mat noise(frame.size(), CV_8U);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat mask = noise < 90;
        cv::circle(mask, {180, 70}, 40, 255, 6);  // a ring with a hole
        const cv::Mat result =
            PaddleSegOnnx::remove_background_with_rgba(frame, scores(2, mask, 1.0f, -1.0f));
        QVERIFY(equal(result, step_by_step_cut_out(frame, dilate_2x2(mask))));
    }

    void a_full_mask_blurs_the_whole_frame() {
        cv::Mat frame(90, 160, CV_8UC3);
        cv::RNG rng(11);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat all(kModelSize.height(), kModelSize.width(), CV_8U, cv::Scalar(255));
        const cv::Mat result =
            PaddleSegOnnx::remove_background_with_rgba(frame, scores(2, all, 1.0f, -1.0f));
        cv::Mat blurred;
        cv::blur(frame, blurred, cv::Size(2, 2));
        cv::Mat colours;
        cv::cvtColor(result, colours, cv::COLOR_BGRA2BGR);
        QVERIFY(equal(colours, blurred));
        QCOMPARE(cv::countNonZero(channel(result, 3) != 255), 0);
    }

    // An enlarged mask keeps its soft bilinear edge; the dilation then spreads it.
    void an_enlarged_mask_keeps_its_soft_edge_as_alpha() {
        const cv::Mat frame(288, 512, CV_8UC3, cv::Scalar(90, 60, 30));
        cv::Mat mask = cv::Mat::zeros(kModelSize.height(), kModelSize.width(), CV_8U);
        mask(cv::Rect(60, 30, 100, 80)).setTo(255);
        const cv::Mat result =
            PaddleSegOnnx::remove_background_with_rgba(frame, scores(2, mask, 2.0f, -2.0f));
        cv::Mat enlarged;
        cv::resize(mask, enlarged, frame.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat alpha = channel(result, 3);
        QVERIFY(equal(alpha, dilate_2x2(enlarged)));
        QVERIFY(cv::countNonZero((alpha > 0) & (alpha < 255)) > 0);
        // A soft edge pixel keeps the frame's full colour (not scaled by its alpha): where the
        // 2 x 2 blur sees only masked pixels the uniform colour comes through unchanged.
        int soft_edge_pixels = 0;
        for (int y = 1; y < alpha.rows; ++y) {
            for (int x = 1; x < alpha.cols; ++x) {
                const uchar a = alpha.at<uchar>(y, x);
                if (a == 0 || a == 255 || alpha.at<uchar>(y - 1, x) == 0 ||
                    alpha.at<uchar>(y, x - 1) == 0 || alpha.at<uchar>(y - 1, x - 1) == 0) {
                    continue;
                }
                ++soft_edge_pixels;
                QCOMPARE(result.at<cv::Vec4b>(y, x), cv::Vec4b(90, 60, 30, a));
            }
        }
        QVERIFY(soft_edge_pixels > 0);
    }

    void run_without_a_session_throws() {
        const PaddleSegOnnx runner(kModelSize, nullptr, "x", "y");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 runner.run(cv::Mat(144, 256, CV_8UC3, cv::Scalar::all(0))));
    }

    void malformed_inputs_throw() {
        const cv::Mat frame(144, 256, CV_8UC3, cv::Scalar::all(0));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, tiny_runner().normalize(cv::Mat()));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 tiny_runner().normalize(cv::Mat(10, 10, CV_8UC4)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, PaddleSegOnnx::remove_background_with_rgba(
                                                            frame, cv::Mat(144, 256, CV_32F)));
    }
};

QTEST_GUILESS_MAIN(TestInferOfOnnx)
#include "tst_infer_of_onnx.moc"
