// How long the colour samples take in the window's thread. A held outline width (or a typed one)
// redraws the samples and then the preview on every change, so both are measured at 2560x1440,
// each beside the floor of copying what it draws. Offscreen, no output worker.
#include <benchmark/benchmark.h>

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QPixmap>
#include <memory>

#include "preview_window.h"
#include "ui_ui_virtual_camera.h"

namespace {

const QSize kResolution(2560, 1440);

std::unique_ptr<lumora::MyWidget> make_window() {
    auto w = make_preview_window(kResolution);
    w->open_stroke = QStringLiteral("on");
    w->stroke_width = 3;
    w->show_font_and_color();  // faces loaded once, as after the first redraw of a session
    w->show_images();
    return w;
}

QPixmap sample_of(QGraphicsView* view) {
    auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(view->scene()->items().first());
    return item->pixmap();
}

void BM_show_font_and_color(benchmark::State& state) {
    auto w = make_window();
    for (auto _ : state) {
        w->show_font_and_color();
    }
}

// Floor: a plain copy of the two sample pictures that one call draws.
void BM_show_font_and_color_floor(benchmark::State& state) {
    auto w = make_window();
    const QImage start = sample_of(w->ui->graphicsView_text_1).toImage();
    const QImage end = sample_of(w->ui->graphicsView_text_2).toImage();
    for (auto _ : state) {
        QImage a = start.copy();
        QImage b = end.copy();
        benchmark::DoNotOptimize(a.bits());
        benchmark::DoNotOptimize(b.bits());
    }
}

// One step of a held or typed outline width: the samples, then the preview.
void BM_enter_stroke_width(benchmark::State& state) {
    auto w = make_window();
    int width = 3;
    for (auto _ : state) {
        width = width == 3 ? 4 : 3;
        w->ui->spinBox_Stroke->setValue(width);
    }
}

// Floor: a plain copy of the preview's background picture, the largest thing it redraws.
void BM_enter_stroke_width_floor(benchmark::State& state) {
    auto w = make_window();
    const QImage background = w->scaled_pixmap.toImage();
    for (auto _ : state) {
        QImage copy = background.copy();
        benchmark::DoNotOptimize(copy.bits());
    }
}

BENCHMARK(BM_show_font_and_color)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_show_font_and_color_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enter_stroke_width)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enter_stroke_width_floor)->Unit(benchmark::kMillisecond);

}  // namespace
