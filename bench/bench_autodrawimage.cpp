// The automatic text-size preview runs on the window's thread on every keystroke, so its size
// search must stay well under one frame (target: under 5 ms at 2560 x 1440).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "core/autodrawimage.h"
#include "core/drawimage.h"
#include "core/preview_text.h"
#include "core/program_files.h"

using namespace lumora;

namespace {

const QString kCountdown = QStringLiteral("01:23:45");
const QString kReminder = QStringLiteral("开场介绍：请把控时间");
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

QString font() {
    return default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
}

QSize resolution_of(const benchmark::State& state) {
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// The size search alone, with a source whose face and glyphs are already loaded.
void BM_SizeSearch(benchmark::State& state, const QString& text, double rate) {
    const QSize resolution = resolution_of(state);
    const QString file = font();
    FontTextSource source;
    int result =
        AutoDrawImage::zoom(source, AutoDrawImage::kStartFontSize, file, text, rate, resolution);
    for (auto _ : state) {
        result = AutoDrawImage::zoom(source, AutoDrawImage::kStartFontSize, file, text, rate,
                                     resolution);
        benchmark::DoNotOptimize(result);
    }
    state.counters["result"] = result;
    state.counters["measures"] = (result - AutoDrawImage::kStartFontSize) / 3;
}
BENCHMARK_CAPTURE(BM_SizeSearch, countdown_alone, kCountdown, 1.0)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SizeSearch, reminder, kReminder, 1.0 / 3.0)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

// The first search of a new source: the face is loaded and every glyph box is read at every
// size of the search.
void BM_SizeSearchFreshSource(benchmark::State& state, const QString& text, double rate) {
    const QSize resolution = resolution_of(state);
    const QString file = font();
    for (auto _ : state) {
        FontTextSource source;
        benchmark::DoNotOptimize(AutoDrawImage::zoom(source, AutoDrawImage::kStartFontSize, file,
                                                     text, rate, resolution));
    }
}
BENCHMARK_CAPTURE(BM_SizeSearchFreshSource, countdown_alone, kCountdown, 1.0)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SizeSearchFreshSource, reminder, kReminder, 1.0 / 3.0)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

// One whole redraw as the window makes it: search, placement, drawing and the preview scaling
// for both texts. shared: the window's source, faces and glyphs loaded by earlier redraws;
// fresh: a source of the renderer's own, so every face and glyph is loaded anew.
void BM_ImageData(benchmark::State& state, bool shared) {
    const QSize resolution = resolution_of(state);
    const QPointF percentage(480.0 / resolution.width(), 270.0 / resolution.height());
    const QString file = font();
    FontTextSource window_source;
    int emitted = 0;
    for (auto _ : state) {
        AutoDrawImage renderer(kCountdown, kReminder, resolution, percentage, file, file, kWhite,
                               kBlack, 4, shared ? &window_source : nullptr);
        QObject::connect(&renderer, &AutoDrawImage::explanation_signal,
                         [&emitted](const QImage&, int, QPointF, const QString&) { ++emitted; });
        renderer.image_data();
    }
    benchmark::DoNotOptimize(emitted);
}
BENCHMARK_CAPTURE(BM_ImageData, shared_source, true)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageData, fresh_source, false)
    ->Args({1280, 720})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

// The fixed-size preview of a countdown text at 200 px with an outline, scaled to a 480 x 270
// scene of a 1920 x 1080 output.
void BM_DrawImage(benchmark::State& state) {
    const QString file = font();
    FontTextSource window_source;
    for (auto _ : state) {
        DrawImage renderer(200, QPointF(0.25, 0.25), file, kCountdown, kWhite, kBlack, 4,
                           &window_source);
        benchmark::DoNotOptimize(renderer.draw_image());
    }
}
BENCHMARK(BM_DrawImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // QPixmap needs a GUI application; the benchmarks run headless.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
