#pragma once

#include <opencv2/core.hpp>

namespace lumora {

// Resizes an 8-bit image (1, 3 or 4 channels; 4 means R,G,B,A in straight alpha) to width x
// height by separable bicubic convolution: the cubic kernel with a = -0.5 and a support of 2
// source pixels, widened by the reduction factor when shrinking so that every source pixel
// contributes; windows that reach past an edge are cut there and their weights renormalised.
// A 4-channel image is resampled on premultiplied alpha (colour multiplied by alpha / 255
// before, divided by it after); a pixel whose alpha comes out 0 is (0, 0, 0, 0).
// An image already of the target size is copied unchanged. The result is continuous and of
// the source's type. Throws std::invalid_argument for a width or height below 1, an empty
// source or one that is not 8-bit with 1, 3 or 4 channels. Single-threaded and without shared
// state: any thread may call it.
cv::Mat resize_bicubic(const cv::Mat& image, int width, int height);

}  // namespace lumora
