// The process's resident memory over many capture starts and stops, as a user who presses the
// capture device's Start and Stop again and again with merging on and the output running. The
// capture device is the capture-file stand-in (a 1280x720 video made here, read through the
// capture module); every cycle shows the first frame in the capture view and the preview and
// hands it to the output worker, which sends to /dev/null at 25 frames per second.
//
// The floor is the same number of cycles in which a plain thread of its own copies the same
// frame and hands it back. Beside it, MALLOC_ARENA_MAX=1 shows what the C library's allocator
// keeps for threads that come and go: glibc gives a thread that allocates while the others hold
// theirs an arena of its own (up to 8 per core) and keeps the freed frames of each arena for
// later use, so the resident size climbs until the arenas are all there, then stays.
//
// Resident memory is the process's, so run each benchmark in a process of its own:
//   build/release/bench/bench_capture_cycles --benchmark_filter=BM_capture_start_stop_cycles
//   build/release/bench/bench_capture_cycles --benchmark_filter=BM_floor_thread_copies_frame
// Counters: resident MB at the start (rss_start_MB), the growth in MB of the lowest resident
// size over cycles 0-300, 300-600, 600-1000 and 1000-2000 (grow_*_MB), and the swing between
// the lowest and highest size over the last 100 cycles (swing_at_2000_MB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "platform/capture_module.h"
#include "ui/my_widget.h"
#include "ui_ui_virtual_camera.h"
#include "window_context.h"

using namespace lumora;

namespace {

constexpr int kCycles = 2000;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The cycles after which the resident size is taken.
constexpr std::array<int, 5> kMarks{0, 300, 600, 1000, 2000};

double resident_mb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1048576.0
                             : 0.0;
}

// The resident size swings by a few frames (3.5 MB each) with what is in flight when it is
// read, so each mark takes the lowest and highest size over the 100 cycles before it (the
// start, the one reading before any cycle).
class ResidentMarks {
public:
    void after_cycle(int cycle) {
        const double mb = resident_mb();
        for (std::size_t i = 0; i < kMarks.size(); ++i) {
            if (cycle > kMarks[i] - kWindow && cycle <= kMarks[i]) {
                low_[i] = std::min(low_[i], mb);
                high_[i] = std::max(high_[i], mb);
                if (cycle == kMarks[i]) {
                    std::fprintf(stderr, "  after %4d cycles: %.1f to %.1f MB resident\n", cycle,
                                 low_[i], high_[i]);
                }
            }
        }
    }
    void set_counters(benchmark::State& state) const {
        state.counters["rss_start_MB"] = low_[0];
        state.counters["grow_0_300_MB"] = low_[1] - low_[0];
        state.counters["grow_300_600_MB"] = low_[2] - low_[1];
        state.counters["grow_600_1000_MB"] = low_[3] - low_[2];
        state.counters["grow_1000_2000_MB"] = low_[4] - low_[3];
        state.counters["swing_at_2000_MB"] = high_[4] - low_[4];
    }

private:
    static constexpr int kWindow = 100;
    std::array<double, kMarks.size()> low_ = filled(1e9);
    std::array<double, kMarks.size()> high_ = filled(0.0);

    static std::array<double, kMarks.size()> filled(double value) {
        std::array<double, kMarks.size()> values;
        values.fill(value);
        return values;
    }
};

// A short MJPEG video of a plain 1280x720 picture for the capture-file stand-in.
QString write_capture_video(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("capture.avi"));
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                           cv::Size(kWidth, kHeight));
    for (int i = 0; i < 25; ++i) {
        writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 200, 40 + i)));
    }
    return path;
}

void wait_until(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

// The window at launch, its output sending to /dev/null, merging on, the stand-in chosen.
std::unique_ptr<MyWidget> make_window() {
    auto w = std::make_unique<MyWidget>(window_context_sending_to_null());
    w->init_ui();
    wait_until([&] { return w->camera_is_running && w->ui->pushButton_start_dev->isEnabled(); });
    w->ui->checkBox_merge->click();
    return w;
}

void BM_capture_start_stop_cycles(benchmark::State& state) {
    QTemporaryDir dir;
    qputenv("LUMORA_CAPTURE_FILE", QFile::encodeName(write_capture_video(dir)));
    use_capture_module_for_tests(QStringLiteral(LUMORA_PROGRAM_DIR "/") +
                                 capture_module_file_name());
    const auto w = make_window();
    ResidentMarks marks;
    marks.after_cycle(0);
    int cycle = 0;
    for (auto _ : state) {
        w->ui->pushButton_start_dev->click();
        wait_until([&] { return w->video_capture_device_is_running == true; });
        w->ui->pushButton_stop_dev->click();
        // The worker's end reports, queued before its thread ended.
        QCoreApplication::processEvents();
        marks.after_cycle(++cycle);
    }
    marks.set_counters(state);
    qunsetenv("LUMORA_CAPTURE_FILE");
}

void BM_floor_thread_copies_frame(benchmark::State& state) {
    const cv::Mat frame(kHeight, kWidth, CV_8UC4, cv::Scalar(40, 200, 40, 255));
    ResidentMarks marks;
    marks.after_cycle(0);
    int cycle = 0;
    for (auto _ : state) {
        cv::Mat copy;
        std::thread([&] { copy = frame.clone(); }).join();
        benchmark::DoNotOptimize(copy.data);
        marks.after_cycle(++cycle);
    }
    marks.set_counters(state);
}

}  // namespace

BENCHMARK(BM_capture_start_stop_cycles)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor_thread_copies_frame)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
