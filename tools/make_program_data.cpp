// Draws Lumora's own window icon and default picture, so that the repository carries no
// binary artwork. Usage: lumora_make_program_data <icon.ico> <default_picture.jpg>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

namespace {

// A stopwatch face: ring, crown and one hand, in the colours of the default gradient.
void draw_stopwatch(QPainter& p, QPointF centre, qreal radius) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    // The crown sits centred above the ring, from 1.32 to 1.1 radii above the centre, leaving a
    // tenth of a radius gap; for the icon (centre y 140, radius 100) that is y 8 to 30, with the
    // ring's top at 40.
    p.drawRoundedRect(QRectF(centre.x() - radius * 0.18, centre.y() - radius * 1.32, radius * 0.36,
                             radius * 0.22),
                      radius * 0.05, radius * 0.05);
    // The lighter face drawn next covers all but the outer fifth, so only the gradient's 0.8 to
    // 1.0 band shows as the ring.
    QRadialGradient ring(centre, radius);
    ring.setColorAt(0.0, QColor(40, 40, 220));
    ring.setColorAt(1.0, QColor(220, 30, 60));
    p.setBrush(ring);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(QColor(250, 250, 252));
    p.drawEllipse(centre, radius * 0.8, radius * 0.8);
    QPainterPath sector;
    sector.moveTo(centre);
    // Qt counts angles from three o'clock, counter-clockwise, so starting at 90 and sweeping -110
    // shades clockwise from twelve o'clock to 20 degrees below three.
    sector.arcTo(
        QRectF(centre.x() - radius * 0.8, centre.y() - radius * 0.8, radius * 1.6, radius * 1.6),
        90, -110);
    sector.closeSubpath();
    p.setBrush(QColor(40, 40, 220, 90));
    p.drawPath(sector);
    QPen hand(QColor(30, 30, 40), radius * 0.08, Qt::SolidLine, Qt::RoundCap);
    p.setPen(hand);
    // The hand's end is 0.2 down for 0.55 across, about 20 degrees below horizontal, so it lies
    // along the wedge's closing edge.
    p.drawLine(centre, QPointF(centre.x() + radius * 0.55, centre.y() + radius * 0.2));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 40));
    p.drawEllipse(centre, radius * 0.08, radius * 0.08);
}

QImage make_icon() {
    QImage icon(256, 256, QImage::Format_ARGB32);
    // Filling transparent leaves everything outside the stopwatch see-through.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    // The centre is below the middle because the crown reaches 132 above it but the ring only 100
    // below, spanning y 8 to 240.
    draw_stopwatch(p, QPointF(128, 140), 100);
    return icon;
}

QImage make_default_picture() {
    QImage picture(1280, 720, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 1280, 720);
    sky.setColorAt(0.0, QColor(18, 24, 54));
    sky.setColorAt(1.0, QColor(58, 22, 70));
    p.fillRect(picture.rect(), sky);
    draw_stopwatch(p, QPointF(640, 380), 210);
    return picture;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Set before the application is built, so it runs with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        QTextStream(stderr) << "usage: lumora_make_program_data <icon.ico> <picture.jpg>\n";
        return 2;
    }
    if (!make_icon().save(QString::fromLocal8Bit(argv[1]), "ICO")) {
        QTextStream(stderr) << "cannot write " << argv[1] << '\n';
        return 1;
    }
    // The last argument is JPEG quality on a 0 to 100 scale.
    if (!make_default_picture().save(QString::fromLocal8Bit(argv[2]), "JPG", 92)) {
        QTextStream(stderr) << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
