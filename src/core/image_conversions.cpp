/*
 * Converts between 8-bit OpenCV arrays and Qt images in both directions. Arrays of 3 or 4 channels
 * become RGB888 or RGBA8888 QImages backed by a heap clone that the image frees. QImages in a
 * 32-bit format are first converted to RGBA8888, then copied row by row into a new Mat. Pixmaps go
 * through QImage.
 */
#include "core/image_conversions.h"

#include <cstring>
#include <stdexcept>

namespace lumora {

namespace {

// Cleanup handler handed to QImage. It runs when the image's last reference goes and deletes the
// clone that owns the pixels.
void release_mat(void* info) {
    delete static_cast<cv::Mat*>(info);
}

bool is_32_bit_rgba_family(QImage::Format format) {
    switch (format) {
        case QImage::Format_ARGB32:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888_Premultiplied:
            return true;
        default:
            return false;
    }
}

}  // namespace

QImage array_to_qimage(const cv::Mat& array) {
    if (array.dims > 2) {
        throw std::runtime_error("不支持的通道数");
    }
    if (array.depth() != CV_8U) {
        throw std::runtime_error("array_to_qimage: 8-bit values expected");
    }
    const int channels = array.channels();
    QImage::Format format = QImage::Format_Invalid;
    if (channels == 3) {
        format = QImage::Format_RGB888;
    } else if (channels == 4) {
        format = QImage::Format_RGBA8888;
    } else {
        throw std::runtime_error("不支持的通道数");
    }
    if (array.empty()) {
        return QImage();  // Qt's image of no pixels
    }
    // The QImage keeps its own continuous copy alive and frees it with its last reference.
    auto* block = new cv::Mat(array.clone());
    // Bytes per line are cols × channels because clone() yields a continuous matrix; for example,
    // 640 RGBA columns give 2560 bytes.
    return QImage(block->data, block->cols, block->rows,
                  static_cast<qsizetype>(block->cols) * channels, format, &release_mat, block);
}

QImage image_to_qimage(const cv::Mat& image) {
    return array_to_qimage(image);
}

cv::Mat qimage_to_image(const QImage& qimage) {
    QImage source = qimage;
    if (is_32_bit_rgba_family(source.format())) {
        source = source.convertToFormat(QImage::Format_RGBA8888);
    }
    int type = 0;
    int channels = 0;
    if (source.format() == QImage::Format_RGBA8888) {
        type = CV_8UC4;
        channels = 4;
    } else if (source.format() == QImage::Format_RGB888) {
        type = CV_8UC3;
        channels = 3;
    } else {
        throw std::runtime_error("Unsupported image format");
    }
    cv::Mat image(source.height(), source.width(), type);
    // Only width × channels bytes are copied per line, since QImage scan lines may carry padding
    // that the continuous Mat has not.
    const std::size_t row_bytes = static_cast<std::size_t>(source.width()) * channels;
    for (int y = 0; y < source.height(); ++y) {
        std::memcpy(image.ptr(y), source.constScanLine(y), row_bytes);
    }
    return image;
}

cv::Mat pixmap_to_image(const QPixmap& pixmap_image) {
    if (pixmap_image.isNull()) {
        throw std::runtime_error("pixmap_to_image: the pixmap is null");
    }
    const QImage image = pixmap_image.toImage();
    // Pixmaps with alpha become RGBA8888 and the rest RGB888, the two formats qimage_to_image
    // accepts without a further conversion.
    return qimage_to_image(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                                         : QImage::Format_RGB888));
}

}  // namespace lumora
