/*
 * A pixmap item that the user drags and that reports when each drag starts and ends. Qt's base
 * handlers do the moving and run first in each override. A press emits cameraChanged(false), each
 * move stores pos() in last_position_, and a release emits positionChanged with pos() and then
 * cameraChanged(true).
 */
#include "ui/movablepixmapItem.h"

#include <QGraphicsScene>

namespace lumora {

MovablePixmapItem::MovablePixmapItem(const QPixmap& pixmap, QPointF initial_position)
    : QObject(nullptr), QGraphicsPixmapItem(pixmap), last_position_(initial_position) {
    setFlag(QGraphicsItem::ItemIsMovable, true);
}

void MovablePixmapItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsPixmapItem::mousePressEvent(event);
    emit cameraChanged(false);
    // The item is not selectable, so this request has no effect: a drag never moves other items.
    if (QGraphicsScene* s = scene(); s != nullptr && !s->selectedItems().contains(this)) {
        s->clearSelection();
        setSelected(true);
    }
}

void MovablePixmapItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsPixmapItem::mouseMoveEvent(event);
    last_position_ = pos();
}

void MovablePixmapItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsPixmapItem::mouseReleaseEvent(event);
    emit positionChanged(pos());
    emit cameraChanged(true);
}

}  // namespace lumora
