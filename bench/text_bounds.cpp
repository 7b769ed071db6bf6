// What text costs at the largest font size (kMaxFontSize, 2560) against an ordinary one (80), at
// 2560 x 1440 output: the window's preview rebuild (manual sizing, both texts at the size), the
// first frame of a countdown from a fresh composer (both texts at the size, outlined) and the
// time-up text that the output worker makes before its camera opens. Each is printed beside the
// floor measured in the same run: a plain copy of one 2560 x 1440 frame.
// Run the release build: `build/release/bench/bench_text_bounds`.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QTime>
#include <opencv2/core.hpp>

#include "core/frame_composer.h"
#include "core/program_files.h"
#include "core/setting_bounds.h"
#include "preview_window.h"

using namespace lumora;

namespace {

constexpr int kWidth = 2560;
constexpr int kHeight = 1440;

cv::Mat make_background() {
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    cv::randu(image, 0, 256);
    return image;
}

void font_sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("font")->Arg(80)->Arg(kMaxFontSize);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

// Both texts at the benchmark's font size, outlined, with the final text as the time-up text.
CompositionSettings settings_at(const benchmark::State& state) {
    CompositionSettings s;
    s.font_file = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
    s.font_file_cn = s.font_file;
    s.time_text_font_size = static_cast<int>(state.range(0));
    s.explanation_font_size = static_cast<int>(state.range(0));
    s.time_text_pos_percentage = QPointF(0.1, 0.1);
    s.explanation_pos_percentage = QPointF(0.1, 0.75);
    s.stroke_width = 4;
    s.checkbox_show_time_status = "off";
    s.checkbox_show_text_status = "on";
    s.final_text = QStringLiteral("时间到");
    return s;
}

// One preview rebuild as a keystroke or a size button makes it, faces already loaded.
void BM_PreviewDraw(benchmark::State& state) {
    auto w = make_preview_window(QSize(kWidth, kHeight));
    w->open_auto_scaling = QStringLiteral("off");
    w->time_text_font_size = static_cast<int>(state.range(0));
    w->explanation_font_size = static_cast<int>(state.range(0));
    w->stroke_width = 4;
    w->show_images();
    for (auto _ : state) {
        w->show_images();
    }
}
BENCHMARK(BM_PreviewDraw)->Apply(font_sizes);

// The first countdown frame of a fresh composer: every glyph and coverage made anew.
void BM_FirstCountdownFrame(benchmark::State& state) {
    const cv::Mat background = make_background();
    const CompositionSettings s = settings_at(state);
    for (auto _ : state) {
        FrameComposer composer;
        cv::Mat frame = composer.composite_image(background, QImage(), QStringLiteral("00:10:00"),
                                                 QStringLiteral("下一环节：问答"), {240, 120, 20},
                                                 kWidth, kHeight, s, true, QTime(12, 0, 0));
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_FirstCountdownFrame)->Apply(font_sizes);

// What the output worker makes before its camera opens, after the first frame: the time-up text
// fitted to that frame's countdown text. final: "时间到" at the size; long: the longest final text
// a text box takes (32767 characters), which the fit leaves no pixel row.
void BM_PrepareTimeUp(benchmark::State& state, bool long_text) {
    const cv::Mat background = make_background();
    CompositionSettings s = settings_at(state);
    if (long_text) {
        s.final_text = s.final_text.repeated(32767 / 3 + 1).left(32767);
    }
    const QTime noon(12, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        FrameComposer composer;
        composer.composite_image(background, QImage(), QStringLiteral("00:10:00"), std::nullopt,
                                 {240, 120, 20}, kWidth, kHeight, s, true, noon);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            composer.prepare_time_up(background, {255, 0, 0}, kWidth, kHeight, s, noon));
    }
}
BENCHMARK_CAPTURE(BM_PrepareTimeUp, final, false)->Apply(font_sizes);
BENCHMARK_CAPTURE(BM_PrepareTimeUp, long, true)->Apply(font_sizes);

// The floor: a plain copy of one frame into a new buffer.
void BM_PlainCopy(benchmark::State& state) {
    const cv::Mat background = make_background();
    for (auto _ : state) {
        cv::Mat frame = background.clone();
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
