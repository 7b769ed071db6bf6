#pragma once

#include <QImage>
#include <QPixmap>
#include <opencv2/core.hpp>

namespace lumora {

// Conversions between the three forms of a picture: cv::Mat (8-bit, R,G,B or R,G,B,A channel
// order), QImage and QPixmap. Every function returns an image that owns its pixels (or keeps
// them alive itself), so the result stays valid after its argument is gone. Failures throw
// std::runtime_error.

// A height x width x 3 Mat gives a Format_RGB888 QImage, x 4 gives Format_RGBA8888; rows are
// not padded (bytesPerLine = width x channels). The Mat may be a non-continuous view. Any other
// channel count throws "不支持的通道数"; a Mat that is not 2-D or not 8-bit throws too.
QImage array_to_qimage(const cv::Mat& array);

// The same as array_to_qimage, for an image of this program's own form.
QImage image_to_qimage(const cv::Mat& image);

// A QImage as a continuous CV_8UC4 (R,G,B,A) or CV_8UC3 (R,G,B) Mat of the same size. Accepts
// Format_RGBA8888 and Format_RGB888 as they are; the other 32-bit formats of 8-bit channels
// (ARGB32, RGB32, their premultiplied and RGBX variants) are converted to straight
// Format_RGBA8888 first, so red stays red on every byte order. Row padding is skipped. Any other
// format, and a null image, throws "Unsupported image format". Call it from any thread.
cv::Mat qimage_to_image(const QImage& qimage);

// A QPixmap's pixels: CV_8UC4 when the pixmap has an alpha channel, CV_8UC3 otherwise. A null
// pixmap throws. QPixmap lives on the GUI thread only, and so does this call.
cv::Mat pixmap_to_image(const QPixmap& pixmap_image);

}  // namespace lumora
