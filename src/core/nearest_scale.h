#pragma once

#include <QImage>
#include <QRect>
#include <vector>

namespace lumora {

// Source pixel index of each of `target` pixels when `source` pixels are scaled to them the way
// Qt's fast scaling samples (nearest neighbour, 16.16 fixed-point centres), clamped to the
// source. source and target above 0.
std::vector<int> nearest_indices(int source, int target);

// The same indices for the `count` target pixels from `first` on only (0 <= first,
// first + count <= target), at a cost that follows count, whatever target is.
std::vector<int> nearest_indices(int source, int target, int first, int count);

// image scaled to width x height exactly as QImage::scaled(width, height) does with Qt's
// default modes (aspect ratio ignored, nearest neighbour), in the same format, but on the
// calling thread: QImage::scaled hands large images to Qt's thread pool, whose wake-ups cost
// more than the scaling at 25 frames per second. For formats of whole bytes per pixel; a null
// image for a null image, an empty size or another format.
QImage scaled_nearest(const QImage& image, int width, int height);

// The rectangle `part` (in the scaled picture's coordinates) of scaled_nearest(image, width,
// height), made alone: its cost and memory follow the part, however large width x height is.
// A null image, as above, and also when part is empty or not inside width x height.
QImage scaled_nearest_part(const QImage& image, int width, int height, QRect part);

}  // namespace lumora
