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

// The source pixels that the pixels of `region` (cut to the width x height result) read when an
// image of size `source` is resized to width x height: every window of theirs, cut at the edges.
// Empty when the region holds no pixel of the result. Computed from the sizes alone, at no cost.
cv::Rect resize_bicubic_reach(cv::Size source, int width, int height, const cv::Rect& region);

// The part of resize_bicubic(image, width, height) inside `region`, made from `part`: the pixels
// of an image of size `source` inside resize_bicubic_reach(source, width, height, region). The
// same pixels as the whole result has there, at a cost that follows the region and not the whole
// image; so a caller renders only what the region shows. Throws std::invalid_argument as
// resize_bicubic does, and when the region holds no pixel of the result or part is not of the
// reach's size.
cv::Mat resize_bicubic_region(const cv::Mat& part, cv::Size source, int width, int height,
                              const cv::Rect& region);

}  // namespace lumora
