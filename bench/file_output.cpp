// CPU time of the YUV4MPEG2 back-end's write path for one 1080p frame, on the writing thread
// only: into a pipe that another thread drains (as a player reads it), into a regular file, and
// beside them the floor measured in the same run, a plain copy of the same frame record. The
// frame is sent again (write_again), so the figures hold the writing and not the conversion.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "platform/i420.h"
#include "platform/yuv4mpeg_file_backend.h"

namespace {

using lumora::Yuv4mpegFileBackend;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// A regular file is begun anew after this many frames (outside the timing), so that the run
// does not fill the disk.
constexpr int kFramesPerFile = 32;

cv::Mat test_frame() {
    cv::Mat frame(kHeight, kWidth, CV_8UC3);
    cv::randu(frame, 0, 256);
    return frame;
}

// Reads the pipe until its writer closes it, as a player does, in reads of up to 1 MiB.
void drain(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

void BM_SendFrameIntoPipe(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("camera.y4m"));
    if (!dir.isValid() || ::mkfifo(path.constData(), 0600) != 0) {
        state.SkipWithError("cannot make a pipe");
        return;
    }
    std::thread reader(drain, path);
    Yuv4mpegFileBackend backend(QFile::decodeName(path));
    const cv::Mat frame = test_frame();
    backend.open(kWidth, kHeight, 25);
    backend.write_rgb(frame);
    for (auto _ : state) {
        backend.write_again(frame);
    }
    backend.close();
    reader.join();
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(lumora::i420_frame_size(kWidth, kHeight)));
}
BENCHMARK(BM_SendFrameIntoPipe)->Unit(benchmark::kMicrosecond);

void BM_SendFrameIntoRegularFile(benchmark::State& state) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("cannot make a temporary directory");
        return;
    }
    Yuv4mpegFileBackend backend(dir.filePath("camera.y4m"));
    const cv::Mat frame = test_frame();
    backend.open(kWidth, kHeight, 25);
    backend.write_rgb(frame);
    int in_file = 1;
    for (auto _ : state) {
        if (in_file == kFramesPerFile) {
            state.PauseTiming();
            backend.close();
            backend.open(kWidth, kHeight, 25);
            backend.write_rgb(frame);
            in_file = 1;
            state.ResumeTiming();
        }
        backend.write_again(frame);
        ++in_file;
    }
    backend.close();
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(lumora::i420_frame_size(kWidth, kHeight)));
}
BENCHMARK(BM_SendFrameIntoRegularFile)->Unit(benchmark::kMicrosecond);

// The floor: a plain copy of the frame record ("FRAME\n" and the I420 planes).
void BM_PlainCopyOfTheFrame(benchmark::State& state) {
    const std::size_t size = 6 + lumora::i420_frame_size(kWidth, kHeight);
    std::vector<unsigned char> source(size, 7);
    std::vector<unsigned char> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_PlainCopyOfTheFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
