/*
 * Scales images by nearest neighbour using index tables built in 16.16 fixed point.
 * nearest_indices gives the source column or row for each target pixel in a range.
 * scaled_nearest_part builds one table for columns and one for rows, then copies whole pixels
 * byte-wise for just the requested rectangle of the scaled picture. scaled_nearest is the case
 * where that rectangle is the whole picture.
 */
#include "core/nearest_scale.h"

#include <algorithm>
#include <cstring>

namespace lumora {

std::vector<int> nearest_indices(int source, int target) {
    return nearest_indices(source, target, 0, target);
}

std::vector<int> nearest_indices(int source, int target, int first, int count) {
    // The scale ratio in 16.16 fixed point, truncated toward zero. For example, source 100 and
    // target 50 give 131072 (2.0).
    const auto step = static_cast<long long>(static_cast<double>(source) / target * 65536.0);
    std::vector<int> indices(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const long long i = static_cast<long long>(first) + k;
        // Takes the target pixel's centre (i + 0.5) x step, subtracts one 1/65536 unit, and keeps
        // the integer part. With step 131072, i = 0 gives 0 and i = 1 gives (196608 - 1) >> 16 =
        // 2.
        const long long index = ((2 * i + 1) * step / 2 - 1) >> 16;
        // The clamp keeps every index inside [0, source - 1] at both ends.
        indices[static_cast<std::size_t>(k)] =
            static_cast<int>(std::clamp<long long>(index, 0, source - 1));
    }
    return indices;
}

QImage scaled_nearest(const QImage& image, int width, int height) {
    if (!image.isNull() && image.width() == width && image.height() == height) {
        // When the size already matches, the image is returned as it is, and Qt's implicit sharing
        // avoids a pixel copy.
        return image;
    }
    return scaled_nearest_part(image, width, height, QRect(0, 0, width, height));
}

QImage scaled_nearest_part(const QImage& image, int width, int height, QRect part) {
    // The part's far edges are tested as width - x rather than x + width. Since x and y are
    // already known to be at least 0, this cannot overflow.
    if (image.isNull() || width <= 0 || height <= 0 || image.depth() % 8 != 0 || part.isEmpty() ||
        part.x() < 0 || part.y() < 0 || part.width() > width - part.x() ||
        part.height() > height - part.y()) {
        return {};
    }
    QImage scaled(part.size(), image.format());
    if (scaled.isNull()) {
        return {};
    }
    // The palette is copied along with the pixels, so for indexed formats the copied bytes keep
    // their meaning.
    scaled.setColorTable(image.colorTable());
    // Bytes per pixel, for example 4 for 32-bit formats and 3 for 24-bit ones.
    const std::size_t bytes = static_cast<std::size_t>(image.depth() / 8);
    // The column table is built once and reused for every output row. Each output row copies from
    // the single source row that rows names.
    const std::vector<int> columns = nearest_indices(image.width(), width, part.x(), part.width());
    const std::vector<int> rows = nearest_indices(image.height(), height, part.y(), part.height());
    for (int y = 0; y < part.height(); ++y) {
        const uchar* source = image.constScanLine(rows[static_cast<std::size_t>(y)]);
        uchar* target = scaled.scanLine(y);
        for (const int column : columns) {
            std::memcpy(target, source + bytes * static_cast<std::size_t>(column), bytes);
            target += bytes;
        }
    }
    return scaled;
}

}  // namespace lumora
