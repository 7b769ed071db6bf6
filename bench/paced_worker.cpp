// Runs the output worker as the window runs it (its own thread, previews taken by the main
// thread's event loop) for 11 s of output into the YUV4MPEG2 back-end writing to /dev/null, in
// four scenes, and prints per scene the CPU time used per second of output and how many frames
// went out within 10 ms of their due time. Beside them it prints the floor measured in the same
// run: 25 plain copies per second of that scene's I420 frame.
//
//   bench_paced_worker [default-720p] [countdown-1080p] [reminder-1080p] [time-up-1080p]
//   (default: all four)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/program_files.h"
#include "platform/i420.h"
#include "platform/yuv4mpeg_file_backend.h"
#include "workers/virtual_camera.h"
#include "workers/worker_thread.h"

namespace {

using namespace lumora;

constexpr int kSeconds = 10;
constexpr double kOnTime = 0.010;  // a frame within this of its due time is on time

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

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Written by the worker's thread, read by the main thread after that thread has finished.
struct Measurement {
    double opened_at = 0.0;       // monotonic seconds when the camera opened
    std::vector<double> sent_at;  // monotonic seconds of each frame's write
    std::vector<double> cpu_at;   // the worker thread's CPU seconds after each frame's write
};

// The file back-end, recording when each frame goes out and the CPU time of the thread that
// sends them (the worker's) between opening and closing.
class MeasuredBackend final : public VirtualCameraBackend {
public:
    explicit MeasuredBackend(Measurement& measurement) : measurement_(measurement) {}
    QString name() const override { return file_.name(); }
    void open(int width, int height, int fps) override {
        file_.open(width, height, fps);
        measurement_.opened_at = monotonic_seconds();
    }
    void write_rgb(const cv::Mat& frame) override {
        file_.write_rgb(frame);
        measurement_.sent_at.push_back(monotonic_seconds());
        measurement_.cpu_at.push_back(thread_cpu_seconds());
    }
    void write_again(const cv::Mat& frame) override {
        file_.write_again(frame);
        measurement_.sent_at.push_back(monotonic_seconds());
        measurement_.cpu_at.push_back(thread_cpu_seconds());
    }
    void close() override { file_.close(); }

private:
    Measurement& measurement_;
    Yuv4mpegFileBackend file_{QStringLiteral("/dev/null")};
};

cv::Mat picture(int width, int height) {
    cv::Mat bgr = cv::imread(LUMORA_PROGRAM_DIR "/default_images.jpg");
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, rgb, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    return rgb;
}

QImage capture_picture() {
    QImage picture(640, 480, QImage::Format_RGBA8888);
    picture.fill(QColor(40, 120, 200, 255));
    return picture;
}

// A reminder of `length` characters, Chinese with Latin words and punctuation.
QString long_reminder(int length) {
    const QString pattern = QStringLiteral("提醒：请在十分钟内完成演讲，然后进入问答环节 Q&A. ");
    QString text;
    while (text.size() < length) {
        text += pattern;
    }
    return text.left(length);
}

struct Scene {
    const char* name;
    const char* description;
    int width;
    int height;
    bool default_picture;
    int countdown_seconds;
    std::optional<QString> reminder;
    int stroke_width;
    bool capture;
};

// 25 plain copies of the scene's I420 frame: the CPU time per second of output that sending
// an unchanged frame cannot go below.
double floor_cpu_per_second(int width, int height) {
    cv::Mat i420;
    rgb_to_i420(picture(width, height), i420);
    cv::Mat copy(i420.size(), i420.type());
    constexpr int kRounds = 40;  // 40 seconds' worth of copies, timed as a whole
    const double start = thread_cpu_seconds();
    for (int i = 0; i < kRounds * CameraStart::fps; ++i) {
        std::memcpy(copy.data, i420.data, i420.total());
        benchmark::DoNotOptimize(copy.data);
        benchmark::ClobberMemory();
    }
    return (thread_cpu_seconds() - start) / kRounds;
}

void run(const Scene& scene, QCoreApplication& app) {
    const QString program_dir = QStringLiteral(LUMORA_PROGRAM_DIR);
    const QString font = default_font_file(program_dir);
    const cv::Mat background = picture(scene.width, scene.height);
    auto* worker = new CameraStart(
        "off", program_dir, scene.default_picture ? "on" : "off", picture(1024, 683), background,
        scene.countdown_seconds, "on", "off", "时间到", scene.reminder, 200, 60, QPointF(0.3, 0.35),
        QPointF(0.05, 0.8), QSize(scene.width, scene.height), font, Rgb{0, 0, 255}, Rgb{255, 0, 0},
        100, Rgb{0, 0, 0}, scene.stroke_width, scene.capture ? capture_picture() : QImage(), 0.3,
        QPointF(0.02, 0.02), QSizeF(480, 270));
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
    QMetaObject::Connection on_camera =
        QObject::connect(worker, &CameraStart::camera_signal, &app, [&](bool open) {
            if (open) {
                // The steady state: the first second (the first picture's resize, the fonts'
                // loading) is left out of the CPU figures.
                QTimer::singleShot(1000, Qt::PreciseTimer, &app,
                                   [&cpu_at_start] { cpu_at_start = process_cpu_seconds(); });
                QTimer::singleShot((kSeconds + 1) * 1000, Qt::PreciseTimer, &app, [worker] {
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
    QObject::disconnect(on_camera);
    const double process_cpu = process_cpu_seconds() - cpu_at_start;
    quit_and_wait(&thread);
    delete worker;

    const std::vector<double>& sent = measured.sent_at;
    if (sent.empty()) {
        std::printf("%s: no frame was sent\n", scene.name);
        return;
    }
    // The n-th frame is due n periods after the camera opened; it is made from then on, so it
    // is on time when it has gone out within 10 ms of that.
    int on_time = 0;
    double worst = 0.0;
    std::size_t worst_frame = 0;
    for (std::size_t n = 0; n < sent.size(); ++n) {
        const double off = std::abs(sent[n] - (measured.opened_at + double(n) / CameraStart::fps));
        if (off > worst) {
            worst = off;
            worst_frame = n;
        }
        on_time += off <= kOnTime ? 1 : 0;
    }
    // CPU figures over the frames after the first second, as the process figure.
    const std::size_t first = std::min<std::size_t>(CameraStart::fps, sent.size() - 1);
    const double steady_seconds = double(sent.size() - 1 - first) / CameraStart::fps;
    const double worker_cpu = measured.cpu_at.back() - measured.cpu_at[first];
    const double floor = floor_cpu_per_second(scene.width, scene.height);
    std::printf("%s: %s, %dx%d\n", scene.name, scene.description, scene.width, scene.height);
    std::printf("  frames sent:        %zu in %d s; %d previews\n", sent.size(), kSeconds + 1,
                previews);
    std::printf("  on time (10 ms):    %d of %zu (%.1f%%), worst %.1f ms off (frame %zu)\n",
                on_time, sent.size(), 100.0 * on_time / double(sent.size()), 1000.0 * worst,
                worst_frame);
    std::printf("  worker thread CPU:  %.2f%% of one core (after the first second)\n",
                100.0 * worker_cpu / std::max(steady_seconds, 1e-9));
    std::printf("  whole process CPU:  %.2f%% of one core (after the first second)\n",
                100.0 * process_cpu / kSeconds);
    std::printf("  floor (same run):   %.3f%% of one core (25 plain copies of the I420 frame)\n",
                100.0 * floor);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const std::vector<Scene> scenes = {
        {"default-720p", "the default picture", 1280, 720, true, 3600, std::nullopt, 0, false},
        {"countdown-1080p", "countdown with outline, reminder and capture picture", 1920, 1080,
         false, 3600, QStringLiteral("提醒：请在十分钟内完成演讲"), 4, true},
        {"reminder-1080p", "10 s countdown, outlined, with a 5000-character reminder", 1920, 1080,
         false, 10, long_reminder(5000), 4, false},
        {"time-up-1080p", "1 s countdown, then the clock fitted to it, outlined, with a reminder",
         1920, 1080, false, 1, QStringLiteral("提醒：请在十分钟内完成演讲"), 4, false},
    };
    for (const Scene& scene : scenes) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) {
            wanted = wanted || std::strcmp(argv[i], scene.name) == 0;
        }
        if (wanted) {
            run(scene, app);
        }
    }
    return 0;
}
