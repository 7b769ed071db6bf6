#pragma once

#include <cstddef>
#include <opencv2/core/mat.hpp>
#include <vector>

namespace lumora {

// Bytes of one I420 (planar Y, then U, then V, chroma at half width and half height) frame.
std::size_t i420_frame_size(int width, int height);

// Converts an RGB frame (CV_8UC3, even width and height, continuous or not) to I420 with BT.601
// limited-range coefficients, the usual camera encoding; each chroma sample is taken from the
// mean of its 2x2 pixels. Runs on the calling thread. Throws std::invalid_argument for another
// type or an odd size. out becomes a continuous CV_8UC1 Mat of
// height * 3 / 2 rows and width columns: the Y plane, then the U plane, then the V plane. Its
// buffer is reused when it already has that size, so a caller converting frame after frame
// allocates once.
void rgb_to_i420(const cv::Mat& rgb, cv::Mat& out);

// Brings i420 up to date with rgb by converting only the given rectangles (each widened to even
// corners and cut to the frame) when i420 holds the conversion of a frame of rgb's size that
// differs from rgb only inside them; a frame whose overlays changed is then converted at the
// cost of those overlays rather than of the whole picture. The result is byte for byte what
// rgb_to_i420 makes of rgb. An i420 of another size (or none) is converted whole. Throws as
// rgb_to_i420.
void update_i420(const cv::Mat& rgb, const std::vector<cv::Rect>& changed, cv::Mat& i420);

}  // namespace lumora
