// The capture road's costs per frame, each beside its floor (a plain copy of the same data):
// - the window handling one 1280x720 capture report in its thread: the pixmap, the capture view,
//   the merged preview item and the hand-over to the output worker (merging on, output running);
// - one 1920x1080 output frame with a fresh 1280x720 capture picture merged at 0.3, composed,
//   converted to I420 and written to /dev/null, as the output worker does at 25 frames per
//   second; the picture opaque (segmentation off) or cut out (on); and the same at the largest
//   factor (kMaxCaptureFactor), where the picture covers the frame: its cost follows the frame,
//   not the 3.3-million-pixel-wide picture (in the window's report too);
// - the capture worker's own work per frame with segmentation off (the opaque RGBA frame) and on
//   (everything but the network run, with the test model).
// "core_pct_at_25fps" is the share of one core that 25 such frames a second take.
// Run the release build pinned to one core: `taskset -c 0 build/release/bench/bench_capture_merge`.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTime>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "core/frame_composer.h"
#include "core/image_conversions.h"
#include "core/program_files.h"
#include "core/setting_bounds.h"
#include "platform/yuv4mpeg_file_backend.h"
#include "segmentation/infer_of_onnx.h"
#include "segmentation/model_session.h"
#include "ui/my_widget.h"
#include "window_context.h"
#include "workers/camera_onnx_processing.h"

using namespace lumora;

namespace {

constexpr int kCaptureWidth = 1280;
constexpr int kCaptureHeight = 720;

void add_core_share(benchmark::State& state) {
    // CPU seconds per frame x 25 frames x 100 %.
    state.counters["core_pct_at_25fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 2500.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A capture frame (B,G,R) with a person-like shape whose red bytes the test model calls person.
cv::Mat capture_frame() {
    cv::Mat frame(kCaptureHeight, kCaptureWidth, CV_8UC3);
    cv::RNG rng(1);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(256, 256, 100));
    cv::Mat person(frame.size(), CV_8UC3);
    rng.fill(person, cv::RNG::UNIFORM, cv::Scalar(0, 0, 150), cv::Scalar(256, 256, 256));
    cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
    cv::ellipse(mask, {640, 300}, {150, 190}, 0, 0, 360, 255, cv::FILLED);
    cv::ellipse(mask, {640, 720}, {330, 260}, 0, 180, 360, 255, cv::FILLED);
    person.copyTo(frame, mask);
    return frame;
}

// Two pictures with different cache keys, so that every frame is a new picture to scale.
struct CapturePictures {
    QImage pictures[2];
    explicit CapturePictures(bool cut_out) {
        const cv::Mat frame = capture_frame();
        for (QImage& picture : pictures) {
            cv::Mat rgba;
            cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
            if (cut_out) {
                cv::Mat alpha = cv::Mat::zeros(frame.size(), CV_8U);
                cv::ellipse(alpha, {640, 300}, {150, 190}, 0, 0, 360, 255, cv::FILLED);
                cv::ellipse(alpha, {640, 720}, {330, 260}, 0, 180, 360, 255, cv::FILLED);
                cv::insertChannel(alpha, rgba, 3);
            }
            picture = array_to_qimage(rgba);
        }
    }
    const QImage& operator[](std::int64_t n) const { return pictures[n % 2]; }
};

// ---- The window -------------------------------------------------------------------------------

class NoDevices final : public VideoDeviceLister {
public:
    QList<VideoInput> video_inputs() override { return {}; }
    bool capture_index_opens(int) override { return false; }
};

// A set-up window whose output worker has stopped but is still its worker, counted as running,
// so that every report is handed over without a second thread using the core.
std::unique_ptr<MyWidget> make_window() {
    WindowContext context = window_context_sending_to_null();
    context.make_device_lister = [] { return std::make_unique<NoDevices>(); };
    auto w = std::make_unique<MyWidget>(context);
    w->init_ui();
    while (!w->camera_is_running) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    w->stop_thread();
    w->camera_is_running = true;
    w->open_merge = QStringLiteral("on");
    return w;
}

// The capture picture's factor in hundredths, as a benchmark argument.
double factor_of(benchmark::State& state, int index) {
    return static_cast<double>(state.range(index)) / 100.0;
}

void BM_window_capture_report(benchmark::State& state) {
    const CapturePictures pictures(false);
    const auto w = make_window();
    w->video_device_image_size = factor_of(state, 0);
    std::int64_t n = 0;
    for (auto _ : state) {
        w->video_capture_device_status_change(true, true, pictures[n++]);
    }
    add_core_share(state);
}

void BM_floor_copy_capture_picture(benchmark::State& state) {
    const CapturePictures pictures(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pictures[0].copy());
    }
    add_core_share(state);
}

// ---- The output worker's frame -------------------------------------------------------------

CompositionSettings output_settings() {
    CompositionSettings s;
    s.font_file = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
    s.font_file_cn = s.font_file;
    s.time_text_font_size = 200;
    s.explanation_font_size = 80;
    s.time_text_pos_percentage = QPointF(0.15, 0.3);
    s.explanation_pos_percentage = QPointF(0.1, 0.75);
    s.video_device_image_size = 0.3;
    s.video_device_pos_percentage = QPointF(0.05, 0.05);
    s.stroke_width = 4;
    s.checkbox_show_time_status = "on";
    s.checkbox_show_text_status = "off";
    return s;
}

void BM_output_frame_with_capture(benchmark::State& state) {
    const CapturePictures pictures(state.range(0) != 0);
    const cv::Mat background(1080, 1920, CV_8UC3, cv::Scalar(30, 90, 160));
    CompositionSettings settings = output_settings();
    settings.video_device_image_size = factor_of(state, 1);
    const std::optional<QString> reminder = QStringLiteral("提醒：请在十分钟内完成演讲");
    const QTime noon(12, 0);
    FrameComposer composer;
    Yuv4mpegFileBackend camera(QStringLiteral("/dev/null"));
    camera.open(1920, 1080, 25);
    std::int64_t n = 0;
    for (auto _ : state) {
        camera.write_rgb(
            composer.composite_image(background, pictures[n++], QStringLiteral("00:59:59"),
                                     reminder, Rgb{0, 0, 255}, 1920, 1080, settings, true, noon));
    }
    camera.close();
    add_core_share(state);
}

void BM_floor_copy_output_frame(benchmark::State& state) {
    const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(30, 90, 160));
    cv::Mat copy;
    for (auto _ : state) {
        frame.copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
    add_core_share(state);
}

// ---- The capture worker's frame --------------------------------------------------------------

void BM_capture_worker_frame_segmentation_off(benchmark::State& state) {
    const cv::Mat frame = capture_frame();
    for (auto _ : state) {
        cv::Mat rgba;
        cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
        benchmark::DoNotOptimize(array_to_qimage(rgba));
    }
    add_core_share(state);
}

void BM_capture_worker_frame_segmentation_on_without_network(benchmark::State& state) {
    const auto session = ModelSession::open(QStringLiteral(LUMORA_TEST_MODEL_FILE));
    const PaddleSegOnnx runner(session->target_size(), session, session->input_name(),
                               session->output_name());
    const cv::Mat frame = capture_frame();
    const cv::Mat output =
        session->run(session->input_name(), runner.normalize(frame), session->output_name());
    const int dims[] = {output.size[1], output.size[2], output.size[3]};
    const cv::Mat pred(3, dims, CV_32F, const_cast<uchar*>(output.ptr()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(runner.normalize(frame));
        benchmark::DoNotOptimize(CameraProcessing::frame_to_qimage(
            PaddleSegOnnx::remove_background_with_rgba(frame, pred)));
    }
    add_core_share(state);
}

void BM_floor_copy_capture_frame(benchmark::State& state) {
    const cv::Mat frame = capture_frame();
    cv::Mat copy;
    for (auto _ : state) {
        frame.copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
    add_core_share(state);
}

void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

constexpr std::int64_t kLargestFactorArg = static_cast<std::int64_t>(kMaxCaptureFactor * 100);

BENCHMARK(BM_window_capture_report)
    ->ArgName("factor_x100")
    ->Arg(30)
    ->Arg(kLargestFactorArg)
    ->Apply(configure);
BENCHMARK(BM_floor_copy_capture_picture)->Apply(configure);
BENCHMARK(BM_output_frame_with_capture)
    ->ArgNames({"cut_out", "factor_x100"})
    ->Args({0, 30})
    ->Args({1, 30})
    ->Args({0, kLargestFactorArg})
    ->Args({1, kLargestFactorArg})
    ->Apply(configure);
BENCHMARK(BM_floor_copy_output_frame)->Apply(configure);
BENCHMARK(BM_capture_worker_frame_segmentation_off)->Apply(configure);
BENCHMARK(BM_capture_worker_frame_segmentation_on_without_network)->Apply(configure);
BENCHMARK(BM_floor_copy_capture_frame)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    cv::setNumThreads(1);  // the figures are for one core
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
