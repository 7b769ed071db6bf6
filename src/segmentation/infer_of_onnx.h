#pragma once

#include <QSize>
#include <QString>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "segmentation/model_session.h"

namespace lumora {

// Cuts the person out of captured frames with a segmentation model.
//
// Frames are 8-bit B,G,R (CV_8UC3, as OpenCV's capture delivers them); the cut-out is 8-bit
// B,G,R,A of the frame's size with straight alpha. A runner keeps nothing from one frame to the
// next; it catches nothing, so OpenCV's and the session's errors reach the caller of run().
// The session is shared (it is thread-safe); a runner itself is used from one thread.
class PaddleSegOnnx {
public:
    // Stores the four values; nothing is validated, loaded or run. `target_size` is the model's
    // input size as (width, height); `sess` may be null, which run() reports as an error.
    PaddleSegOnnx(QSize target_size, std::shared_ptr<ModelSession> sess, QString input_name,
                  QString output_name);

    QSize target_size() const { return target_size_; }
    const std::shared_ptr<ModelSession>& sess() const { return sess_; }
    const QString& input_name() const { return input_name_; }
    const QString& output_name() const { return output_name_; }

    // normalize, one run of the session, remove_background_with_rgba.
    cv::Mat run(const cv::Mat& original_image) const;

    // The model tensor: 1 x 3 x h x w float32, channels R,G,B, every byte v mapped to
    // ((v / 255) - 0.5) / 0.229 computed step by step in float32; (w, h) is target_size.
    cv::Mat normalize(const cv::Mat& im) const;

    // `pred`: float32 class scores C x h' x w' (the person score last, positive for a person).
    // Returns the frame's colours where the dilated person mask is set, each contour's bounding
    // box blurred 2 x 2 on its own, and the dilated mask as alpha: CV_8UC4 B,G,R,A.
    static cv::Mat remove_background_with_rgba(const cv::Mat& original_image, const cv::Mat& pred);

    // The float32 value that normalize gives for the byte v (the table it uses).
    static float normalized_value(int v);

private:
    QSize target_size_;
    std::shared_ptr<ModelSession> sess_;
    QString input_name_;
    QString output_name_;
};

// Runs fn() once and prints "Function <name> took <seconds> seconds to execute." on standard
// output; returns fn's result. A diagnostic aid: no operation of Lumora uses it.
template <typename Fn>
auto calculate_time(const std::string& name, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    const auto report = [&] {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("Function %s took %.9g seconds to execute.\n", name.c_str(), took.count());
    };
    if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
        std::forward<Fn>(fn)();
        report();
    } else {
        auto result = std::forward<Fn>(fn)();
        report();
        return result;
    }
}

}  // namespace lumora
