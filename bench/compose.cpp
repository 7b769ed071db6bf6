// Cost of one output frame against the floor of copying a frame of the same size.
// Run the release build pinned to one core, e.g. `taskset -c 0 build/release/bench/bench_compose`.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QTime>
#include <opencv2/core.hpp>

#include <opencv2/imgproc.hpp>

#include "core/frame_composer.h"
#include "core/program_files.h"
#include "platform/i420.h"

using namespace lumora;

namespace {

cv::Mat make_background(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(static_cast<uchar>(x * 255 / width),
                               static_cast<uchar>(y * 255 / height), 120);
        }
    }
    return image;
}

// A 640 x 480 capture picture with the background removed around an upright ellipse.
QImage make_capture() {
    QImage image(640, 480, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uchar*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double dx = (x - 320) / 180.0;
            const double dy = (y - 280) / 240.0;
            const bool person = dx * dx + dy * dy <= 1.0;
            row[4 * x + 0] = static_cast<uchar>(x % 256);
            row[4 * x + 1] = static_cast<uchar>(y % 256);
            row[4 * x + 2] = 90;
            row[4 * x + 3] = person ? 255 : 0;
        }
    }
    return image;
}

CompositionSettings make_settings() {
    CompositionSettings s;
    s.font_file = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
    s.font_file_cn = s.font_file;
    s.time_text_font_size = 200;
    s.explanation_font_size = 80;
    s.time_text_pos_percentage = QPointF(0.15, 0.3);
    s.explanation_pos_percentage = QPointF(0.1, 0.75);
    s.video_device_image_size = 0.3;
    s.video_device_pos_percentage = QPointF(0.8, 0.05);
    s.stroke_fill_color = {0, 0, 0};
    s.stroke_width = 4;
    s.checkbox_show_time_status = "on";
    s.checkbox_show_text_status = "off";
    return s;
}

const QString kReminder = QStringLiteral("下一环节：问答与讨论");

// Converts the frame as the output does: only where it changed since the frame sent before it,
// which it then holds, as the output holds its last frame until the next one has gone out.
void convert_as_sent(const FrameComposer& composer, const cv::Mat& frame, cv::Mat& previous,
                     cv::Mat& i420) {
    const std::optional<std::vector<cv::Rect>> changed = composer.changes_since(frame, previous);
    if (changed) {
        update_i420(frame, *changed, i420);
    } else {
        rgb_to_i420(frame, i420);
    }
    previous = frame;
    benchmark::DoNotOptimize(i420.data);
}

void args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h"})->Args({1280, 720})->Args({1920, 1080})->Args({2560, 1440});
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

// The steady state of a countdown: the same time text and colour for the 25 frames of a second,
// which the composer hands out again unchanged.
void BM_CountdownFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const cv::Mat background = make_background(width, height);
    const QImage capture = make_capture();
    const CompositionSettings settings = make_settings();
    FrameComposer composer;
    for (auto _ : state) {
        cv::Mat frame = composer.composite_image(background, capture, QString("01:23:45"),
                                                 kReminder, {240, 120, 20}, width, height, settings,
                                                 true, QTime(12, 0, 0));
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_CountdownFrame)->Apply(args);

// The frame at which the second changes: a new time text and a new gradient colour, and a new
// capture picture (the capture runs at its own rate), so nothing is reused but the glyphs.
void BM_CountdownFrameAllNew(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const cv::Mat background = make_background(width, height);
    QImage capture = make_capture();
    const CompositionSettings settings = make_settings();
    FrameComposer composer;
    int second = 0;
    for (auto _ : state) {
        ++second;
        capture.setPixelColor(0, 0, QColor(second % 256, 0, 0, 0));  // new contents
        const QString text = QTime(1, 0, 0).addSecs(second % 3600).toString("HH:mm:ss");
        cv::Mat frame =
            composer.composite_image(background, capture, text, kReminder, {second % 256, 120, 20},
                                     width, height, settings, true, QTime(12, 0, 0));
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_CountdownFrameAllNew)->Apply(args);

// The time-up phase with the clock text, fitted to the recorded countdown width.
void BM_TimeUpFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const cv::Mat background = make_background(width, height);
    const QImage capture = make_capture();
    const CompositionSettings settings = make_settings();
    FrameComposer composer;
    composer.composite_image(background, capture, QString("00:00:01"), kReminder, {255, 0, 0},
                             width, height, settings, true, QTime(12, 0, 0));
    for (auto _ : state) {
        cv::Mat frame =
            composer.composite_image(background, capture, std::nullopt, kReminder, {255, 0, 0},
                                     width, height, settings, false, QTime(12, 0, 0));
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_TimeUpFrame)->Apply(args);

// A changed frame as the output makes it: a gradient step gives a new colour for the time text
// and the reminder (their coverage is kept), then the frame is converted to I420 for the camera.
void BM_ChangedFrameComposedAndConverted(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const cv::Mat background = make_background(width, height);
    const QImage capture = make_capture();
    const CompositionSettings settings = make_settings();
    FrameComposer composer;
    cv::Mat i420;
    cv::Mat previous;  // held as the output holds the frame it sent last
    int step = 0;
    for (auto _ : state) {
        ++step;
        const cv::Mat frame = composer.composite_image(background, capture, QString("01:23:45"),
                                                       kReminder, {step % 256, 120, 20}, width,
                                                       height, settings, true, QTime(12, 0, 0));
        convert_as_sent(composer, frame, previous, i420);
    }
}
BENCHMARK(BM_ChangedFrameComposedAndConverted)->Apply(args);

// The same at the change of a second: a new time text to render as well.
void BM_NewSecondComposedAndConverted(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const cv::Mat background = make_background(width, height);
    const QImage capture = make_capture();
    const CompositionSettings settings = make_settings();
    FrameComposer composer;
    cv::Mat i420;
    cv::Mat previous;
    int second = 0;
    for (auto _ : state) {
        ++second;
        const QString text = QTime(1, 0, 0).addSecs(second % 3600).toString("HH:mm:ss");
        const cv::Mat frame =
            composer.composite_image(background, capture, text, kReminder, {second % 256, 120, 20},
                                     width, height, settings, true, QTime(12, 0, 0));
        convert_as_sent(composer, frame, previous, i420);
    }
}
BENCHMARK(BM_NewSecondComposedAndConverted)->Apply(args);

// RGB to I420 alone: Lumora's conversion (libyuv) and OpenCV's on one thread, on the same frame.
void BM_ConvertToI420(benchmark::State& state) {
    const cv::Mat frame =
        make_background(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    cv::Mat i420;
    for (auto _ : state) {
        rgb_to_i420(frame, i420);
        benchmark::DoNotOptimize(i420.data);
    }
}
BENCHMARK(BM_ConvertToI420)->Apply(args);

void BM_ConvertToI420WithOpenCV(benchmark::State& state) {
    const cv::Mat frame =
        make_background(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    cv::Mat i420;
    for (auto _ : state) {
        cv::cvtColor(frame, i420, cv::COLOR_RGB2YUV_I420);
        benchmark::DoNotOptimize(i420.data);
    }
}
BENCHMARK(BM_ConvertToI420WithOpenCV)->Apply(args);

// The floor of sending an unchanged frame: a plain copy of its I420 bytes.
void BM_PlainCopyI420(benchmark::State& state) {
    cv::Mat i420;
    rgb_to_i420(make_background(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))),
                i420);
    for (auto _ : state) {
        cv::Mat copy = i420.clone();
        benchmark::DoNotOptimize(copy.data);
    }
}
BENCHMARK(BM_PlainCopyI420)->Apply(args);

// The floor: a plain copy of one frame into a new buffer, as composition makes its own.
void BM_PlainCopy(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const cv::Mat background = make_background(width, height);
    for (auto _ : state) {
        cv::Mat frame = background.clone();
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_PlainCopy)->Apply(args);

}  // namespace
