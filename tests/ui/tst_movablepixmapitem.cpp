/*
 * Tests that MovablePixmapItem is only movable, keeps its starting position without placing
 * itself, and on each press and release emits cameraChanged(false), then positionChanged with the
 * item's position, then cameraChanged(true). DragFixture builds a 400 by 200 scene in a shown view
 * and places a 40 by 20 red item itself. It logs every signal as text in arrival order, so a test
 * can compare the whole sequence at once. Each mouse test first waits for the view to be exposed,
 * then sends events to the viewport at scene points mapped into view coordinates.
 */
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include "ui/movablepixmapItem.h"

using namespace lumora;

namespace {

// A scene shown in a view, with one item whose signals are recorded in order.
struct DragFixture {
    // The view's fixed size leaves room around this rectangle, so scene points map to view pixels
    // without scaling, and mouse offsets equal scene offsets.
    QGraphicsScene scene{0, 0, 400, 200};
    QGraphicsView view{&scene};
    MovablePixmapItem* item = nullptr;
    // Holds one entry per emitted signal, in emission order, so a test also checks how the signals
    // interleave.
    QStringList log;

    explicit DragFixture(QPointF at) {
        QPixmap pixmap(40, 20);
        pixmap.fill(Qt::red);
        item = new MovablePixmapItem(pixmap, at);
        // The item does not move itself to the position it is given, so without this call it would
        // sit at 0,0 and clicks aimed at 40,130 would miss it.
        item->setPos(at);
        scene.addItem(item);
        QObject::connect(item, &MovablePixmapItem::positionChanged, [this](QPointF p) {
            // QString::arg of a whole-valued double prints no decimals, so a position of 30,120 is
            // logged as "position 30,120".
            log << QStringLiteral("position %1,%2").arg(p.x()).arg(p.y());
        });
        QObject::connect(item, &MovablePixmapItem::cameraChanged,
                         [this](bool b) { log << (b ? "camera true" : "camera false"); });
        view.setFixedSize(420, 220);
        view.setSceneRect(0, 0, 400, 200);
        view.show();
    }

    // mapFromScene returns whole view pixels, so a scene point is rounded onto the viewport grid.
    QPoint on_view(QPointF scene_point) const { return view.mapFromScene(scene_point); }
};

}  // namespace

class TestMovablePixmapItem : public QObject {
    Q_OBJECT

private slots:
    void is_movable_only_and_does_not_place_itself() {
        MovablePixmapItem item(QPixmap(10, 10), QPointF(30, 120));
        QCOMPARE(item.flags(), QGraphicsItem::ItemIsMovable);
        // The position passed to the constructor is only stored, as last_position, while pos()
        // stays at the origin.
        QCOMPARE(item.pos(), QPointF(0, 0));
        QCOMPARE(item.last_position(), QPointF(30, 120));
    }

    void a_click_without_movement_reports_press_position_release() {
        DragFixture f(QPointF(30, 120));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        // 40,130 lies 10,10 inside the item, which spans 30..70 by 120..140.
        const QPoint p = f.on_view(QPointF(40, 130));
        QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, p);
        QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, p);
        // A release with no movement still reports the unchanged position between the two camera
        // signals.
        QCOMPARE(f.log, QStringList({"camera false", "position 30,120", "camera true"}));
    }

    void a_drag_reports_the_drop_position_even_outside_the_scene() {
        DragFixture f(QPointF(30, 120));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const QPoint from = f.on_view(QPointF(40, 130));
        // The item moves by the same delta as the mouse: 30 - 60 = -30 and 120 - 140 = -20, a
        // top-left corner outside the 0,0 to 400,200 scene.
        const QPoint to = from + QPoint(-60, -140);  // beyond the scene's top-left corner
        QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(f.view.viewport(), from + QPoint(-5, -5));
        QTest::mouseMove(f.view.viewport(), to);
        QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, to);
        // The drop position is not clamped to the scene rectangle.
        QCOMPARE(f.item->pos(), QPointF(-30, -20));
        QCOMPARE(f.item->last_position(), QPointF(-30, -20));
        QCOMPARE(f.log, QStringList({"camera false", "position -30,-20", "camera true"}));
    }

    void a_drag_never_selects_anything() {
        DragFixture f(QPointF(30, 120));
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const QPoint p = f.on_view(QPointF(40, 130));
        QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, p);
        QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, p);
        // The item's flags hold only ItemIsMovable, so a click on it selects nothing.
        QVERIFY(f.scene.selectedItems().isEmpty());
    }
};

QTEST_MAIN(TestMovablePixmapItem)
#include "tst_movablepixmapitem.moc"
