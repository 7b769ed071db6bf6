#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace lumora {

// The largest rectangle of the resolution's aspect ratio that fits a view of `view` pixels, less
// 2 pixels in each direction. Real arithmetic throughout; nothing is made whole, so the result
// may hold fractions. Holds for every view size, smaller or larger than the resolution.
QSizeF fit_scene_size(QSize view, QSize resolution);

// The same fit for the capture view, whose scene takes the view's own height when the height
// limits (the other views take the height back from the width, which may differ in the last
// bit).
QSizeF fit_capture_scene_size(QSize view, QSize resolution);

// The preview ratio: scene width / resolution width, scene height / resolution height.
QPointF preview_percentage(QSizeF scene, QSize resolution);

// An overlay's top-left corner in scene coordinates as fractions of the scene's width and
// height, per axis. Not clamped: a corner outside the scene gives a fraction below 0 or above 1.
QPointF position_fraction(QPointF scene_position, QSizeF scene);

// Whole pixels of a scene size, for scaling a picture to it: fractions are dropped.
QSize whole_pixels(QSizeF size);

// The part of a picture of `size` pixels placed at `position` that lies in the scene area
// `shown`, in the picture's own coordinates and whole pixels (rounded outward, within the
// picture); empty when none of it does.
QRect shown_part(QSize size, QPointF position, const QRectF& shown);

}  // namespace lumora
