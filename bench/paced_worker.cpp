// Runs the output worker for 10 s of output at 1920x1080 into the YUV4MPEG2 back-end writing to
// /dev/null, as the window runs it (its own thread, previews taken by the main thread's event
// loop), and prints the CPU time it used per second of output.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/program_files.h"
#include "platform/yuv4mpeg_file_backend.h"
#include "workers/virtual_camera.h"
#include "workers/worker_thread.h"

namespace {

using namespace lumora;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSeconds = 10;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Written by the worker's thread, read by the main thread after that thread has finished.
struct Measurement {
    int frames = 0;
    double worker_cpu_seconds = 0.0;
};

// The file back-end, counting frames and the CPU time of the thread that sends them (the
// worker's) between opening and closing.
class MeasuredBackend final : public VirtualCameraBackend {
public:
    explicit MeasuredBackend(Measurement& measurement) : measurement_(measurement) {}
    QString name() const override { return file_.name(); }
    void open(int width, int height, int fps) override {
        file_.open(width, height, fps);
        cpu_at_open_ = thread_cpu_seconds();
    }
    void write_rgb(const cv::Mat& frame) override {
        file_.write_rgb(frame);
        ++measurement_.frames;
    }
    void close() override {
        measurement_.worker_cpu_seconds = thread_cpu_seconds() - cpu_at_open_;
        file_.close();
    }

private:
    Measurement& measurement_;
    Yuv4mpegFileBackend file_{QStringLiteral("/dev/null")};
    double cpu_at_open_ = 0.0;
};

cv::Mat background() {
    cv::Mat bgr = cv::imread(LUMORA_PROGRAM_DIR "/default_images.jpg");
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, rgb, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    return rgb;
}

QImage capture_picture() {
    QImage picture(640, 480, QImage::Format_RGBA8888);
    picture.fill(QColor(40, 120, 200, 255));
    return picture;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString program_dir = QStringLiteral(LUMORA_PROGRAM_DIR);
    const QString font = default_font_file(program_dir);
    auto* worker = new CameraStart(
        "off", program_dir, "off", background(), background(), 3600, "on", "off", "时间到",
        QStringLiteral("提醒：请在十分钟内完成演讲"), 200, 80, QPointF(0.3, 0.35),
        QPointF(0.2, 0.75), QSize(kWidth, kHeight), font, Rgb{0, 0, 255}, Rgb{255, 0, 0}, 100,
        Rgb{0, 0, 0}, 4, capture_picture(), 0.3, QPointF(0.02, 0.02), QSizeF(480, 270));
    Measurement measured;
    worker->set_backend_factory([&measured] {
        std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
        backends.push_back(std::make_unique<MeasuredBackend>(measured));
        return backends;
    });

    QThread thread;
    worker->moveToThread(&thread);
    int previews = 0;
    double cpu_at_start = 0.0;
    QObject::connect(&thread, &QThread::started, worker, &CameraStart::camera_countdown);
    QObject::connect(
        worker, &CameraStart::signal, &app,
        [&previews](bool, bool, const QImage& preview) { previews += preview.isNull() ? 0 : 1; });
    QObject::connect(worker, &CameraStart::error_signal, &app, [](const QString& error) {
        std::fprintf(stderr, "output worker failed: %s\n", qPrintable(error));
    });
    QObject::connect(worker, &CameraStart::camera_signal, &app, [&](bool open) {
        if (open) {
            cpu_at_start = process_cpu_seconds();
            QTimer::singleShot(kSeconds * 1000, Qt::PreciseTimer, &app, [worker] {
                worker->stop_countdown();
                worker->stop_time_up();
                worker->stop_camera();
            });
        } else {
            app.quit();
        }
    });
    thread.start();
    app.exec();
    const double process_cpu = process_cpu_seconds() - cpu_at_start;
    quit_and_wait(&thread);
    delete worker;

    if (measured.frames == 0) {
        return 1;
    }
    const double output_seconds = measured.frames / double(CameraStart::fps);
    std::printf(
        "paced output worker, %dx%d, countdown with outline, reminder and capture picture\n",
        kWidth, kHeight);
    std::printf("frames sent:                 %d in %d s (%.1f per second)\n", measured.frames,
                kSeconds, measured.frames / double(kSeconds));
    std::printf("previews delivered:          %d\n", previews);
    std::printf("worker thread CPU:           %.1f ms per second of output (%.1f%% of one core)\n",
                1000.0 * measured.worker_cpu_seconds / output_seconds,
                100.0 * measured.worker_cpu_seconds / output_seconds);
    std::printf("whole process CPU:           %.1f ms per second of output (%.1f%% of one core)\n",
                1000.0 * process_cpu / output_seconds, 100.0 * process_cpu / output_seconds);
    std::printf("worker CPU per frame:        %.2f ms\n",
                1000.0 * measured.worker_cpu_seconds / measured.frames);
    return 0;
}
