#pragma once

#include <QGraphicsPixmapItem>
#include <QObject>
#include <QPointF>

namespace lumora {

// A picture that the user drags in the preview scene. It reports its scene position after every
// mouse release (positionChanged, then cameraChanged(true)) and every press (cameraChanged(false)),
// whether it moved or not. Its creator places it with setPos; once added, the scene owns it.
// GUI thread only; connections to it are direct.
class MovablePixmapItem : public QObject, public QGraphicsPixmapItem {
    Q_OBJECT

public:
    MovablePixmapItem(const QPixmap& pixmap, QPointF initial_position);

    // The position kept from the last mouse move (the initial position until then).
    QPointF last_position() const { return last_position_; }

signals:
    void positionChanged(QPointF position);
    void cameraChanged(bool released);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPointF last_position_;
};

}  // namespace lumora
