// How long one preview rebuild (MyWidget::show_images) takes in the window's thread: a held size
// button or a keystroke in the reminder box runs one per event. Offscreen, no output worker.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>

#include "preview_window.h"

namespace {

std::unique_ptr<lumora::MyWidget> make_window(QSize resolution, const char* mode) {
    auto w = make_preview_window(resolution);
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
