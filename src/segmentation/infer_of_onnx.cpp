#include "segmentation/infer_of_onnx.h"

#include <array>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace lumora {

namespace {

using NormalizeTable = std::array<float, 256>;

const NormalizeTable& normalize_table() {
    static const NormalizeTable table = [] {
        NormalizeTable t{};
        for (int v = 0; v < 256; ++v) {
            t[v] = PaddleSegOnnx::normalized_value(v);
        }
        return t;
    }();
    return table;
}

struct Scratch {
    cv::Mat mask;
    cv::Mat enlarged;
    cv::Mat dilated;
    cv::Mat binary;
    cv::Mat binary3;
    cv::Mat cut;
    cv::Mat blurred;
    std::array<cv::Mat, 4> planes;
    std::vector<std::vector<cv::Point>> contours;
};

void require_frame(const cv::Mat& frame) {
    if (frame.empty() || frame.type() != CV_8UC3) {
        throw std::invalid_argument("Segmentation needs an 8-bit 3-channel B,G,R frame");
    }
}

}  // namespace

PaddleSegOnnx::PaddleSegOnnx(QSize target_size, std::shared_ptr<ModelSession> sess,
                             QString input_name, QString output_name)
    : target_size_(target_size),
      sess_(std::move(sess)),
      input_name_(std::move(input_name)),
      output_name_(std::move(output_name)) {}

float PaddleSegOnnx::normalized_value(int v) {
    // Three float32 steps, each rounded on its own, as the model was trained with.
    const float scaled = static_cast<float>(v) / 255.0f;
    const float centred = scaled - 0.5f;
    return centred / 0.229f;
}

cv::Mat PaddleSegOnnx::normalize(const cv::Mat& im) const {
    require_frame(im);
    const int w = target_size_.width();
    const int h = target_size_.height();
    if (w <= 0 || h <= 0) {
        throw std::invalid_argument("The segmentation target size is empty");
    }
    cv::Mat resized;
    cv::resize(im, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);

    // B,G,R rows in, R,G,B planes out: the colour swap, the transposition and the float
    // conversion in one pass through the table.
    const int sizes[] = {1, 3, h, w};
    cv::Mat tensor(4, sizes, CV_32F);
    const NormalizeTable& table = normalize_table();
    const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    float* red = tensor.ptr<float>();
    float* green = red + plane;
    float* blue = green + plane;
    std::size_t i = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* px = resized.ptr<uchar>(y);
        for (int x = 0; x < w; ++x, ++i, px += 3) {
            blue[i] = table[px[0]];
            green[i] = table[px[1]];
            red[i] = table[px[2]];
        }
    }
    return tensor;
}

cv::Mat PaddleSegOnnx::run(const cv::Mat& original_image) const {
    if (!sess_) {
        throw std::runtime_error(
            "Background removal needs the segmentation model, which is not loaded");
    }
    const cv::Mat tensor = normalize(original_image);
    const cv::Mat output = sess_->run(input_name_, tensor, output_name_);
    if (output.dims != 4 || output.size[0] < 1 || output.type() != CV_32F ||
        !output.isContinuous()) {
        throw std::runtime_error("The segmentation model's output is not N x C x H x W float32");
    }
    // The first element of the batch: the leading C x H x W block.
    const int dims[] = {output.size[1], output.size[2], output.size[3]};
    const cv::Mat pred(3, dims, CV_32F, const_cast<uchar*>(output.ptr()));
    return remove_background_with_rgba(original_image, pred);
}

cv::Mat PaddleSegOnnx::remove_background_with_rgba(const cv::Mat& original_image,
                                                   const cv::Mat& pred) {
    require_frame(original_image);
    if (pred.dims != 3 || pred.type() != CV_32F || pred.size[0] < 1 || pred.size[1] < 1 ||
        pred.size[2] < 1 || !pred.isContinuous()) {
        throw std::invalid_argument("Segmentation scores must be C x H x W float32");
    }
    const int classes = pred.size[0];
    const cv::Mat person_scores(pred.size[1], pred.size[2], CV_32F,
                                const_cast<float*>(pred.ptr<float>(classes - 1)));

    // Frame-sized working images, kept per thread: fresh pages for every frame cost more than
    // all the filtering. Each call overwrites them whole before reading them.
    thread_local Scratch scratch;
    cv::compare(person_scores, 0.0, scratch.mask, cv::CMP_GT);  // 255 where > 0; 0, NaN: 0
    const cv::Size frame_size = original_image.size();
    const cv::Mat* mask = &scratch.mask;
    if (scratch.mask.size() != frame_size) {
        cv::resize(scratch.mask, scratch.enlarged, frame_size, 0, 0, cv::INTER_LINEAR);
        mask = &scratch.enlarged;
    }
    cv::Mat& dilated = scratch.dilated;
    cv::dilate(*mask, dilated, cv::Mat::ones(2, 2, CV_8U));

    // The frame where the dilated mask is non-zero, black elsewhere: the frame AND-ed with the
    // mask made all-ones or all-zeros per pixel (the same bytes as a masked copy, in fewer
    // passes).
    cv::threshold(dilated, scratch.binary, 0, 255, cv::THRESH_BINARY);
    cv::cvtColor(scratch.binary, scratch.binary3, cv::COLOR_GRAY2BGR);
    cv::Mat& cut = scratch.cut;
    cv::bitwise_and(original_image, scratch.binary3, cut);

    std::vector<std::vector<cv::Point>>& contours = scratch.contours;
    contours.clear();
    cv::findContours(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat& blurred = scratch.blurred;
    for (const auto& contour : contours) {
        const cv::Rect rect = cv::boundingRect(contour);
        cv::Mat box = cut(rect);
        // The box is an image of its own: its edges reflect inwards, nothing outside is read.
        // OpenCV 4.6 rounds up by one when BORDER_ISOLATED meets a box one pixel wide or high,
        // so such a box is filtered from a copy, which has nothing outside it to read.
        if (rect.width == 1 || rect.height == 1) {
            cv::blur(box.clone(), blurred, cv::Size(2, 2), cv::Point(-1, -1),
                     cv::BORDER_REFLECT_101);
        } else {
            cv::blur(box, blurred, cv::Size(2, 2), cv::Point(-1, -1),
                     cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
        }
        blurred.copyTo(box);
    }

    cv::split(cut, scratch.planes.data());
    scratch.planes[3] = dilated;
    cv::Mat result;
    cv::merge(scratch.planes.data(), scratch.planes.size(), result);
    return result;
}

}  // namespace lumora
