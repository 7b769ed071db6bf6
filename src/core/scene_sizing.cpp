/*
 * Fits a scene of the resolution's aspect ratio into a view, less 2 pixels per side, and converts
 * scene positions to fractions and sizes to whole pixels; the functions share no state.
 */
#include "core/scene_sizing.h"

namespace lumora {

QSizeF fit_scene_size(QSize view, QSize resolution) {
    const double r = static_cast<double>(resolution.width()) / resolution.height();
    const double w = view.width();
    const double h = view.height();
    double width = 0.0;
    // The height limits when the height stretched to the aspect ratio is narrower than the view:
    // 1000 x 500 at 1920 x 1080 gives r 1.778, 500 * r = 888.9 < 1000, so 886.9 x 498.
    if (h * r < w) {
        width = h * r;
    } else {
        width = w;
    }
    const double height = width / r;
    return {width - 2, height - 2};
}

QSizeF fit_capture_scene_size(QSize view, QSize resolution) {
    const double r = static_cast<double>(resolution.width()) / resolution.height();
    const double w = view.width();
    const double h = view.height();
    if (h * r < w) {
        return {h * r - 2, h - 2};
    }
    return {w - 2, w / r - 2};
}

QPointF preview_percentage(QSizeF scene, QSize resolution) {
    return {scene.width() / resolution.width(), scene.height() / resolution.height()};
}

QPointF position_fraction(QPointF scene_position, QSizeF scene) {
    return {scene_position.x() / scene.width(), scene_position.y() / scene.height()};
}

QSize whole_pixels(QSizeF size) {
    return {static_cast<int>(size.width()), static_cast<int>(size.height())};
}

QRect shown_part(QSize size, QPointF position, const QRectF& shown) {
    const QRectF part =
        shown.translated(-position).intersected(QRectF(QPointF(0.0, 0.0), QSizeF(size)));
    // An empty intersection returns a null QRect rather than aligning a zero-area rectangle.
    return part.isEmpty() ? QRect() : part.toAlignedRect();
}

}  // namespace lumora
