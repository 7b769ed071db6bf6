#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/virtual_camera_output.h"
#include "support/call_gate.h"
#include "support/fake_capture_source.h"
#include "support/fake_video_device_lister.h"
#include "ui/my_widget.h"
#include "ui_ui_virtual_camera.h"
#include "workers/virtual_camera.h"

namespace lumora {

// What the window's virtual camera received. Keeps the first and the last frame only, so a
// worker that runs freely for a while costs no memory. Thread-safe.
class CameraLog {
public:
    void fail_open(const QString& reason) {
        std::lock_guard lock(mutex_);
        open_failure_ = reason;
    }
    void allow_open() {
        std::lock_guard lock(mutex_);
        open_failure_.reset();
    }
    std::optional<QString> open_failure() const {
        std::lock_guard lock(mutex_);
        return open_failure_;
    }
    void set_warning(const QString& warning) {
        std::lock_guard lock(mutex_);
        warning_ = warning;
    }
    QString warning() const {
        std::lock_guard lock(mutex_);
        return warning_;
    }
    void on_open(QSize size) {
        std::lock_guard lock(mutex_);
        ++opens_;
        size_ = size;
    }
    // From now on every send hangs in `gate` until the test releases it (null: no longer): a
    // reader that takes nothing, which no stop cuts short.
    void stall_sends(std::shared_ptr<CallGate> gate) {
        std::lock_guard lock(mutex_);
        stall_ = std::move(gate);
    }
    void on_frame(const cv::Mat& frame) {
        std::shared_ptr<CallGate> stall;
        {
            std::lock_guard lock(mutex_);
            stall = stall_;
        }
        if (stall) {
            stall->hold();
        }
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            first_ = frame.clone();
        }
        last_ = frame.clone();
        ++count_;
    }
    int frame_count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    int open_count() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    QSize opened_size() const {
        std::lock_guard lock(mutex_);
        return size_;
    }
    cv::Mat first_frame() const {
        std::lock_guard lock(mutex_);
        return first_;
    }
    cv::Mat last_frame() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<QString> open_failure_;
    QString warning_;
    std::shared_ptr<CallGate> stall_;
    int opens_ = 0;
    int count_ = 0;
    QSize size_;
    cv::Mat first_;
    cv::Mat last_;
};

class LoggingCameraBackend final : public VirtualCameraBackend {
public:
    explicit LoggingCameraBackend(std::shared_ptr<CameraLog> log) : log_(std::move(log)) {}
    QString name() const override { return QStringLiteral("test camera"); }
    void open(int width, int height, int /*fps*/) override {
        if (auto reason = log_->open_failure()) {
            throw std::runtime_error(reason->toStdString());
        }
        log_->on_open(QSize(width, height));
    }
    void write_rgb(const cv::Mat& frame) override { log_->on_frame(frame); }
    void close() override {}
    QString warning() const override { return log_->warning(); }

private:
    std::shared_ptr<CameraLog> log_;
};

// The output worker's clock: fake time that moves 1/25 s per frame, but only as far as the test
// allows. While the gate is closed the worker waits inside its frame sleep, so a test can step
// the countdown frame by frame. Open the gate before anything waits for the worker's thread.
class GatedClock final : public Clock {
public:
    double monotonic_seconds() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_until(double deadline_seconds) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || tickets_ > 0; });
        if (!open_) {
            --tickets_;
        }
        --waiting_;
        now_ = std::max(now_, deadline_seconds);
        changed_.notify_all();
    }
    // Lets the worker take `frames` more sleeps, then waits until it waits again; false when
    // it does not come back (its loop ended), after a generous limit that only guards a hang.
    bool step(int frames) {
        std::unique_lock lock(mutex_);
        tickets_ += frames;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [this] { return tickets_ == 0 && waiting_ > 0; });
    }
    bool worker_waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    double now_ = 1000.0;
    int tickets_ = 0;
    int waiting_ = 0;
    bool open_ = false;
};

// A window whose output worker sends to a logging camera on a gated fake clock, whose picture
// dialog answers from a queue without blocking, and whose home is a temporary directory. The
// fixture owns the window, so the gate is opened before the window stops its worker.
struct WindowFixture {
    QTemporaryDir home;
    QString run_directory = QStringLiteral(LUMORA_PROGRAM_DIR);
    QString os_name = QStringLiteral("Linux");
    std::shared_ptr<CameraLog> camera = std::make_shared<CameraLog>();
    std::shared_ptr<GatedClock> clock = std::make_shared<GatedClock>();
    QStringList dialog_answers;
    int dialogs_shown = 0;
    // The colour dialog's answers in turn; an invalid colour is a Cancel, and so is an empty
    // queue.
    QList<QColor> color_answers;
    int color_dialogs_shown = 0;
    // The font folders the window lists; by default there are none.
    DirectoryLister list_directory = [](const QString&) {
        return std::optional<QList<DirectoryEntry>>();
    };
    int workers_made = 0;
    // What the device scan finds (none by default) and which capture indexes the probe opens.
    QList<VideoInput> devices;
    std::set<int> opening_indexes;
    bool scan_fails = false;
    int scans_made = 0;
    // When set, the virtual camera of every output worker from the `camera_from_worker`-th on
    // (counting from 1) is the one back-end it makes, instead of the logging camera.
    std::function<std::unique_ptr<VirtualCameraBackend>()> camera_backend;
    int camera_from_worker = 1;
    // The capture devices: synthetic frames, a few milliseconds apart.
    EventLog capture_log;
    std::shared_ptr<FakeCamera> capture = make_capture();
    std::unique_ptr<MyWidget> window;

    static std::shared_ptr<FakeCamera> make_capture() {
        auto camera = std::make_shared<FakeCamera>();
        camera->max_reads = 1 << 30;
        camera->on_read = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        return camera;
    }

    ~WindowFixture() {
        clock->open();
        window.reset();
    }

    WindowContext context() {
        WindowContext c;
        c.run_directory = run_directory;
        c.home_directory = home.path();
        c.os_name = os_name;
        c.get_open_file_name = [this](QWidget*, const QString&, const QString&, const QString&) {
            ++dialogs_shown;
            return dialog_answers.isEmpty() ? QString() : dialog_answers.takeFirst();
        };
        c.get_color = [this] {
            ++color_dialogs_shown;
            return color_answers.isEmpty() ? QColor() : color_answers.takeFirst();
        };
        c.list_directory = [this](const QString& directory) { return list_directory(directory); };
        c.prepare_output_worker = [this](CameraStart& worker) {
            ++workers_made;
            std::function<std::unique_ptr<VirtualCameraBackend>()> make = [log = camera] {
                return std::make_unique<LoggingCameraBackend>(log);
            };
            if (camera_backend && workers_made >= camera_from_worker) {
                make = camera_backend;
            }
            worker.set_backend_factory([make] {
                std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
                backends.push_back(make());
                return backends;
            });
            worker.set_clock(clock);
        };
        c.make_device_lister = [this]() -> std::unique_ptr<VideoDeviceLister> {
            ++scans_made;
            auto lister = std::make_unique<FakeVideoDeviceLister>(devices, opening_indexes);
            lister->list_fails = scan_fails;
            return lister;
        };
        capture->log = &capture_log;
        c.make_capture_source = fake_factory(capture);
        return c;
    }

    // Constructs the window and, unless told otherwise, runs its set-up (which starts the
    // output worker on the default picture).
    MyWidget* make_window(bool set_up = true) {
        window = std::make_unique<MyWidget>(context());
        if (set_up) {
            window->init_ui();
        }
        return window.get();
    }

    // Waits until the window's device scan has reported (it gives the scan's controls back).
    // The scan reports from its own thread at some time after the launch; a test that reads the
    // last status line waits for it first, so that the scan's line cannot come after.
    bool wait_for_scan() {
        return QTest::qWaitFor([this] { return window->ui->pushButton_get_dev_list->isEnabled(); },
                               20000);
    }

    // Lets the worker send `frames` frames, then delivers everything it reported.
    bool step(int frames) {
        const bool waiting = clock->step(frames);
        QCoreApplication::processEvents();
        return waiting;
    }

    // Waits for the worker's first report after its start (the camera open and one frame).
    bool wait_for_first_frame() {
        const bool sent = QTest::qWaitFor(
            [this] { return camera->frame_count() > 0 && clock->worker_waiting(); }, 20000);
        QCoreApplication::processEvents();
        return sent;
    }
};

// The mean absolute difference per channel of two 3-channel pictures; a huge value when their
// sizes or types differ.
inline double mean_abs_difference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) {
        return 1e9;
    }
    const cv::Scalar d = cv::mean(cv::abs(a - b)) + cv::mean(cv::abs(b - a));
    return (d[0] + d[1] + d[2]) / 3.0;
}

inline QString status_text(MyWidget& w) {
    return w.ui->textBrowser_status->toPlainText();
}

// z-values of a scene's items in stacking order; items of equal z in the order they were added.
inline QList<qreal> z_values(QGraphicsScene* scene) {
    QList<qreal> z;
    const auto items = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem* item : items) {
        z << item->zValue();
    }
    return z;
}

// A picture file for the background dialog.
inline QString write_picture(const QTemporaryDir& dir, const QString& name, QSize size,
                             QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

}  // namespace lumora
