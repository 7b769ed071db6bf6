// The per-frame segmentation path for a 1280x720 capture frame, on one core: the network run
// apart, and everything else (normalise, mask, dilate, contours, blur, RGBA) together.
// Runs the tiny test model, so the network figure says little about the real model; the rest
// does not depend on the model.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "segmentation/infer_of_onnx.h"
#include "workers/camera_onnx_processing.h"

using namespace lumora;

namespace {

// A person-like shape (red bytes >= 128, which the tiny model calls person) over a background
// with red below 128, plus a few specks that make small extra contours.
cv::Mat capture_frame() {
    cv::Mat frame(720, 1280, CV_8UC3);
    cv::RNG rng(1);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(256, 256, 100));
    cv::Mat person(frame.size(), CV_8UC3);
    rng.fill(person, cv::RNG::UNIFORM, cv::Scalar(0, 0, 150), cv::Scalar(256, 256, 256));
    cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
    cv::ellipse(mask, {640, 300}, {150, 190}, 0, 0, 360, 255, cv::FILLED);
    cv::ellipse(mask, {640, 720}, {330, 260}, 0, 180, 360, 255, cv::FILLED);
    for (int i = 0; i < 12; ++i) {
        cv::circle(mask, {rng.uniform(0, 1280), rng.uniform(0, 720)}, rng.uniform(3, 15), 255,
                   cv::FILLED);
    }
    person.copyTo(frame, mask);
    return frame;
}

struct Fixture {
    std::shared_ptr<ModelSession> session =
        ModelSession::open(QStringLiteral(LUMORA_TEST_MODEL_FILE));
    PaddleSegOnnx runner{session->target_size(), session, session->input_name(),
                         session->output_name()};
    cv::Mat frame = capture_frame();
    cv::Mat tensor = runner.normalize(frame);
    cv::Mat output = session->run(session->input_name(), tensor, session->output_name());
    cv::Mat pred() const {
        const int dims[] = {output.size[1], output.size[2], output.size[3]};
        return cv::Mat(3, dims, CV_32F, const_cast<uchar*>(output.ptr()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_normalize(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.runner.normalize(f.frame));
    }
}

void BM_network_run(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            f.session->run(f.session->input_name(), f.tensor, f.session->output_name()));
    }
}

void BM_remove_background_with_rgba(benchmark::State& state) {
    Fixture& f = fixture();
    const cv::Mat pred = f.pred();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PaddleSegOnnx::remove_background_with_rgba(f.frame, pred));
    }
}

// The figure held against the budget: everything of run() except the network.
void BM_per_frame_without_network(benchmark::State& state) {
    Fixture& f = fixture();
    const cv::Mat pred = f.pred();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.runner.normalize(f.frame));
        benchmark::DoNotOptimize(PaddleSegOnnx::remove_background_with_rgba(f.frame, pred));
    }
}

void BM_whole_run(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.runner.run(f.frame));
    }
}

// What the capture worker adds per segmented frame: the RGBA QImage it emits.
void BM_frame_to_qimage(benchmark::State& state) {
    Fixture& f = fixture();
    const cv::Mat cut_out = f.runner.run(f.frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CameraProcessing::frame_to_qimage(cut_out));
    }
}

void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_normalize)->Apply(configure);
BENCHMARK(BM_network_run)->Apply(configure);
BENCHMARK(BM_remove_background_with_rgba)->Apply(configure);
BENCHMARK(BM_per_frame_without_network)->Apply(configure);
BENCHMARK(BM_whole_run)->Apply(configure);
BENCHMARK(BM_frame_to_qimage)->Apply(configure);

}  // namespace
