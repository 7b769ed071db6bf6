#include "core/nearest_scale.h"

#include <algorithm>
#include <cstring>

namespace lumora {

std::vector<int> nearest_indices(int source, int target) {
    const auto step = static_cast<long long>(static_cast<double>(source) / target * 65536.0);
    std::vector<int> indices(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        const long long index = ((2LL * i + 1) * step / 2 - 1) >> 16;
        indices[static_cast<std::size_t>(i)] =
            static_cast<int>(std::clamp<long long>(index, 0, source - 1));
    }
    return indices;
}

QImage scaled_nearest(const QImage& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0 || image.depth() % 8 != 0) {
        return {};
    }
    if (image.width() == width && image.height() == height) {
        return image;
    }
    QImage scaled(width, height, image.format());
    if (scaled.isNull()) {
        return {};
    }
    scaled.setColorTable(image.colorTable());
    const std::size_t bytes = static_cast<std::size_t>(image.depth() / 8);
    const std::vector<int> columns = nearest_indices(image.width(), width);
    const std::vector<int> rows = nearest_indices(image.height(), height);
    for (int y = 0; y < height; ++y) {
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
