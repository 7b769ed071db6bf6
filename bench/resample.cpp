// Cost of resize_bicubic in the resizes Lumora makes, each beside its floor measured in the same
// run: a plain copy of the source image (BM_PlainCopySource with the same case number).
// Run the release build pinned to one core, e.g. `taskset -c 0 build/release/bench/bench_resample`.
//
//   case 0: the time-up clock text (RGBA, straight alpha) fitted to a countdown text's width
//   case 1: a 1920 x 1080 RGB picture enlarged to 2560 x 1440
//   case 2: the same picture shrunk to 1280 x 720
//   case 3: a 4000 x 3000 RGB photo shrunk to 1920 x 1080
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <array>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "core/program_files.h"
#include "core/resample.h"
#include "core/text_image.h"

using namespace lumora;

namespace {

struct ResizeCase {
    const char* kind;
    int width;  // source
    int height;
    int target_width;
    int target_height;  // 0: the source's aspect ratio at target_width
};

constexpr std::array<ResizeCase, 4> kCases{{
    {"clock text RGBA", 0, 0, 640, 0},
    {"picture RGB", 1920, 1080, 2560, 1440},
    {"picture RGB", 1920, 1080, 1280, 720},
    {"photo RGB", 4000, 3000, 1920, 1080},
}};

// The wall-clock text of the time-up phase as the output draws it with a large font: about
// 1900 x 260 pixels of gradient-coloured glyphs with an outline, transparent around them.
cv::Mat clock_text() {
    TextRenderer renderer;
    const QString font = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
    const TextImage image =
        renderer.draw(QStringLiteral("现在时间:12:34:56"), font, 230, {240, 120, 20}, {0, 0, 0}, 4);
    if (image.rgba.empty()) {
        throw std::runtime_error("the clock text drew nothing");
    }
    return image.rgba;
}

// A photo-like RGB picture: smooth gradients with fine detail, so no pass sees flat data.
cv::Mat picture(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(7);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] =
                cv::Vec3b(static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height),
                          static_cast<uchar>(rng.uniform(0, 256)));
        }
    }
    return image;
}

cv::Mat source_of(const ResizeCase& c) {
    return c.width == 0 ? clock_text() : picture(c.width, c.height);
}

cv::Size target_of(const ResizeCase& c, const cv::Mat& source) {
    const int height = c.target_height != 0
                           ? c.target_height
                           : std::max(1, source.rows * c.target_width / source.cols);
    return {c.target_width, height};
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgName("case")->DenseRange(0, static_cast<int>(kCases.size()) - 1);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

void BM_ResizeBicubic(benchmark::State& state) {
    const ResizeCase& c = kCases[static_cast<std::size_t>(state.range(0))];
    const cv::Mat source = source_of(c);
    const cv::Size target = target_of(c, source);
    state.SetLabel(QStringLiteral("%1 %2x%3 to %4x%5")
                       .arg(QString::fromUtf8(c.kind))
                       .arg(source.cols)
                       .arg(source.rows)
                       .arg(target.width)
                       .arg(target.height)
                       .toStdString());
    for (auto _ : state) {
        cv::Mat out = resize_bicubic(source, target.width, target.height);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_ResizeBicubic)->Apply(cases);

// The floor: a plain copy of the source image into a new buffer, as the resize makes its own.
void BM_PlainCopySource(benchmark::State& state) {
    const cv::Mat source = source_of(kCases[static_cast<std::size_t>(state.range(0))]);
    for (auto _ : state) {
        cv::Mat copy = source.clone();
        benchmark::DoNotOptimize(copy.data);
    }
}
BENCHMARK(BM_PlainCopySource)->Apply(cases);

}  // namespace
