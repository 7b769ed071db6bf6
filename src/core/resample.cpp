#include "core/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace lumora {

namespace {

constexpr double kA = -0.5;

double cubic(double x) {
    x = std::abs(x);
    if (x < 1.0) {
        return ((kA + 2.0) * x - (kA + 3.0)) * x * x + 1.0;
    }
    if (x < 2.0) {
        return (((x - 5.0) * x + 8.0) * x - 4.0) * kA;
    }
    return 0.0;
}

// The weights of one output position along one axis: source indexes first .. first + n - 1.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> axis_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 2.0 * filter_scale;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
        const int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
        Taps& t = taps[static_cast<std::size_t>(i)];
        t.first = lo;
        std::vector<double> w;
        double total = 0.0;
        for (int x = lo; x < hi; ++x) {
            const double value = cubic((x - center + 0.5) / filter_scale);
            w.push_back(value);
            total += value;
        }
        t.weights.reserve(w.size());
        for (const double value : w) {
            t.weights.push_back(static_cast<float>(total != 0.0 ? value / total : 0.0));
        }
    }
    return taps;
}

// Resamples rows of float pixels of `channels` values along x.
cv::Mat resample_x(const cv::Mat& in, int out_width, int channels) {
    const std::vector<Taps> taps = axis_taps(in.cols, out_width);
    cv::Mat out(in.rows, out_width, CV_32FC(channels));
    for (int y = 0; y < in.rows; ++y) {
        const float* src = in.ptr<float>(y);
        float* dst = out.ptr<float>(y);
        for (int i = 0; i < out_width; ++i) {
            const Taps& t = taps[static_cast<std::size_t>(i)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (std::size_t k = 0; k < t.weights.size(); ++k) {
                    sum += t.weights[k] * src[(t.first + static_cast<int>(k)) * channels + c];
                }
                dst[i * channels + c] = sum;
            }
        }
    }
    return out;
}

cv::Mat resample_y(const cv::Mat& in, int out_height, int channels) {
    const std::vector<Taps> taps = axis_taps(in.rows, out_height);
    const int row_values = in.cols * channels;
    cv::Mat out(out_height, in.cols, CV_32FC(channels), cv::Scalar::all(0));
    for (int j = 0; j < out_height; ++j) {
        const Taps& t = taps[static_cast<std::size_t>(j)];
        float* dst = out.ptr<float>(j);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float w = t.weights[k];
            const float* src = in.ptr<float>(t.first + static_cast<int>(k));
            for (int v = 0; v < row_values; ++v) {
                dst[v] += w * src[v];
            }
        }
    }
    return out;
}

std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

cv::Mat resize_bicubic(const cv::Mat& image, int width, int height) {
    if (width < 1 || height < 1) {
        throw std::invalid_argument("resize_bicubic: the target size must be at least 1 x 1");
    }
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        throw std::invalid_argument("resize_bicubic: an 8-bit image of 1, 3 or 4 channels");
    }
    if (image.cols == width && image.rows == height) {
        return image.clone();
    }
    const bool premultiply = channels == 4;
    cv::Mat work(image.rows, image.cols, CV_32FC(channels));
    for (int y = 0; y < image.rows; ++y) {
        const std::uint8_t* src = image.ptr<std::uint8_t>(y);
        float* dst = work.ptr<float>(y);
        for (int x = 0; x < image.cols; ++x) {
            const int o = x * channels;
            if (premultiply) {
                const float alpha = src[o + 3] / 255.0f;
                dst[o] = src[o] * alpha;
                dst[o + 1] = src[o + 1] * alpha;
                dst[o + 2] = src[o + 2] * alpha;
                dst[o + 3] = src[o + 3];
            } else {
                for (int c = 0; c < channels; ++c) {
                    dst[o + c] = src[o + c];
                }
            }
        }
    }
    if (work.cols != width) {
        work = resample_x(work, width, channels);
    }
    if (work.rows != height) {
        work = resample_y(work, height, channels);
    }
    cv::Mat out(height, width, image.type());
    for (int y = 0; y < height; ++y) {
        const float* src = work.ptr<float>(y);
        std::uint8_t* dst = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const int o = x * channels;
            if (premultiply) {
                const std::uint8_t alpha = to_byte(src[o + 3]);
                dst[o + 3] = alpha;
                for (int c = 0; c < 3; ++c) {
                    dst[o + c] = alpha == 0 ? 0 : to_byte(src[o + c] * 255.0f / src[o + 3]);
                }
            } else {
                for (int c = 0; c < channels; ++c) {
                    dst[o + c] = to_byte(src[o + c]);
                }
            }
        }
    }
    return out;
}

}  // namespace lumora
