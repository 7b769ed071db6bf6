// How long one preview rebuild (MyWidget::show_images) takes in the window's thread: a held size
// button or a keystroke in the reminder box runs one per event. Offscreen, no output worker.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsView>
#include <QPixmap>
#include <QTemporaryDir>
#include <memory>

#include "core/scene_sizing.h"
#include "ui/my_widget.h"

namespace {

std::unique_ptr<lumora::MyWidget> make_window(QSize resolution, const char* mode) {
    lumora::WindowContext context;
    context.run_directory = QStringLiteral(LUMORA_PROGRAM_DIR);
    context.home_directory = QDir::tempPath();
    context.os_name = QStringLiteral("Linux");
    auto w = std::make_unique<lumora::MyWidget>(context);
    w->default_image_path = QStringLiteral("/nonexistent/default_images.jpg");  // no worker
    w->init_ui();
    w->resolution = resolution;
    w->scene_preview_size = lumora::fit_scene_size(w->graphics_view_1()->size(), resolution);
    w->percentage = lumora::preview_percentage(*w->scene_preview_size, resolution);
    QPixmap background(resolution);
    background.fill(Qt::darkCyan);
    w->pixmap = background;
    w->load_image();
    w->time_text = QStringLiteral("01:23:45");
    w->explanation = QStringLiteral("第二部分：产品演示 Demo");
    w->open_auto_scaling = QString::fromLatin1(mode);
    return w;
}

void show_images(benchmark::State& state, const char* mode) {
    const QSize resolution(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    auto w = make_window(resolution, mode);
    w->show_images();  // faces loaded once, as after the first redraw of a session
    for (auto _ : state) {
        w->show_images();
    }
}

void BM_show_images_auto(benchmark::State& state) {
    show_images(state, "on");
}
void BM_show_images_manual(benchmark::State& state) {
    show_images(state, "off");
}

BENCHMARK(BM_show_images_auto)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_show_images_manual)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
