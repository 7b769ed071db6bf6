// How long one output resolution switch takes, as the user sees it: the resolution button stops
// the running output worker, choosing an entry re-fits the preview, redraws it, resizes the
// background picture, starts a new worker, and the virtual camera gets its first frame at the
// new size. Switches between 2560x1440 and 1440x2560 with a background picture loaded; beside it
// the floor of copying one 2560x1440 frame. The worker runs on its real clock and sends to a
// sink that keeps nothing but the size of the last frame.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>

#include "platform/virtual_camera_output.h"
#include "ui/my_widget.h"
#include "ui_ui_virtual_camera.h"
#include "workers/virtual_camera.h"

namespace {

// The size of the last frame sent, and a wait for a frame of a given size.
class FrameSizes {
public:
    void on_frame(QSize size) {
        std::lock_guard lock(mutex_);
        last_ = size;
        changed_.notify_all();
    }
    void forget() {
        std::lock_guard lock(mutex_);
        last_ = QSize();
    }
    bool wait_for(QSize size) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return last_ == size; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QSize last_;
};

class SizeSink final : public lumora::VirtualCameraBackend {
public:
    explicit SizeSink(std::shared_ptr<FrameSizes> sizes) : sizes_(std::move(sizes)) {}
    QString name() const override { return QStringLiteral("size sink"); }
    void open(int, int, int) override {}
    void write_rgb(const cv::Mat& frame) override {
        sizes_->on_frame(QSize(frame.cols, frame.rows));
    }
    void close() override {}

private:
    std::shared_ptr<FrameSizes> sizes_;
};

void BM_resolution_switch(benchmark::State& state) {
    auto sizes = std::make_shared<FrameSizes>();
    lumora::WindowContext context;
    context.run_directory = QStringLiteral(LUMORA_PROGRAM_DIR);
    context.home_directory = QDir::tempPath();
    context.os_name = QStringLiteral("Linux");
    context.prepare_output_worker = [sizes](lumora::CameraStart& worker) {
        worker.set_backend_factory([sizes] {
            std::vector<std::unique_ptr<lumora::VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<SizeSink>(sizes));
            return backends;
        });
    };
    auto w = std::make_unique<lumora::MyWidget>(context);
    w->init_ui();
    QPixmap background(1920, 1080);
    background.fill(Qt::darkCyan);
    w->pixmap = background;
    w->load_image();
    w->ui->pushButton_resolution->click();
    w->ui->comboBox_resolution->setCurrentText(QStringLiteral("2560x1440"));
    if (!sizes->wait_for(QSize(2560, 1440))) {
        state.SkipWithError("no first frame");
        return;
    }

    bool portrait = true;
    for (auto _ : state) {
        const QSize next = portrait ? QSize(1440, 2560) : QSize(2560, 1440);
        sizes->forget();
        w->ui->pushButton_resolution->click();
        QCoreApplication::processEvents();
        w->ui->comboBox_resolution->setCurrentText(portrait ? QStringLiteral("1440x2560")
                                                            : QStringLiteral("2560x1440"));
        if (!sizes->wait_for(next)) {
            state.SkipWithError("no first frame at the new size");
            break;
        }
        QCoreApplication::processEvents();
        portrait = !portrait;
    }
}

void BM_resolution_switch_floor(benchmark::State& state) {
    const cv::Mat frame(1440, 2560, CV_8UC3, cv::Scalar(30, 90, 150));
    for (auto _ : state) {
        cv::Mat copy = frame.clone();
        benchmark::DoNotOptimize(copy.data);
    }
}

BENCHMARK(BM_resolution_switch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resolution_switch_floor)->Unit(benchmark::kMillisecond);

}  // namespace
