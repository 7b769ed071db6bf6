#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <opencv2/core.hpp>
#include <thread>

#include "core/countdown.h"
#include "core/resample.h"
#include "platform/yuv4mpeg_file_backend.h"
#include "support/changed_pixels.h"
#include "support/fake_clock.h"
#include "support/memory_camera_backend.h"
#include "support/pipe_reader.h"
#include "workers/virtual_camera.h"

using namespace lumora;

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;
constexpr double kStart = 1000.0;  // the fake clock's time when a rig starts
const Rgb kStartColour{0, 0, 255};
const Rgb kEndColour{255, 0, 0};

cv::Mat solid(int width, int height, Rgb colour) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
}

// One composed frame as the worker asked for it, with the fake time it was asked at.
struct Request {
    FrameRequest request;
    double seconds = 0.0;  // since the rig started
};

// A worker wired to the fake clock, the memory camera and a frame builder that records what
// each frame was asked to show. Runs the loop on the test's own thread: the schedule's actions
// run between frames, where the window's calls land in the real program.
class Rig {
public:
    explicit Rig(int countdown_seconds, const QString& default_image_play = "off",
                 const cv::Mat& background = solid(kWidth, kHeight, {1, 2, 3}),
                 QSizeF preview_size = QSizeF(4.4, 2.6)) {
        worker = std::make_unique<CameraStart>(
            "off", QStringLiteral(LUMORA_PROGRAM_DIR), default_image_play, solid(4, 3, {9, 9, 9}),
            background, countdown_seconds, "on", "off", "时间到", std::optional<QString>("提醒"),
            100, 40, QPointF(0.1, 0.1), QPointF(0.1, 0.8), QSize(background.cols, background.rows),
            "countdown.ttf", kStartColour, kEndColour, 100, Rgb{0, 0, 0}, 0, QImage(), 0.3,
            QPointF(0, 0), preview_size);
        worker->set_clock(clock);
        worker->set_backend_factory([record = record] {
            std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<MemoryCameraBackend>(record));
            return backends;
        });
        worker->set_local_time_source([] { return QTime(13, 14, 15); });
        worker->set_frame_builder([this](const FrameRequest& request) {
            if (builder_failure) {
                throw std::runtime_error(builder_failure->toStdString());
            }
            requests.push_back({request, clock->monotonic_seconds() - kStart});
            clock->advance(compose_seconds);
            if (reuse_unchanged) {
                // As the composer does: the same inputs give the very same buffer. A frame is
                // painted in its text colour, so that previews tell frames apart.
                if (last_frame.empty() || request.countdown != last_countdown ||
                    request.text_color != last_colour) {
                    const Rgb c = request.text_color;
                    last_frame = cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(c[0], c[1], c[2]));
                    last_countdown = request.countdown;
                    last_colour = c;
                }
                return last_frame;
            }
            return request.background_image.clone();
        });
        QObject::connect(worker.get(), &CameraStart::signal,
                         [this](bool countdown, bool time_up, const QImage& preview) {
                             if (countdown || time_up) {
                                 events << (countdown ? "countdown" : "time-up");
                                 previews << preview;
                             } else {
                                 events << (preview.isNull() ? "pass end" : "bad pass end");
                             }
                         });
        QObject::connect(worker.get(), &CameraStart::camera_signal,
                         [this](bool open) { events << (open ? "camera on" : "camera off"); });
        QObject::connect(worker.get(), &CameraStart::error_signal,
                         [this](const QString& error, const QStringList& backends) {
                             events << "error: " + error;
                             error_backends << backends;
                         });
        QObject::connect(worker.get(), &CameraStart::warning_signal,
                         [this](const QString& warning) { events << "warning: " + warning; });
        clock->set_on_sleep([this](double now) { between_frames(now - kStart); });
    }

    // Runs action once, at the first frame boundary at or after `seconds`.
    void at(double seconds, std::function<void()> action) {
        schedule.push_back({seconds, std::move(action)});
    }

    void run() { worker->camera_countdown(); }

    // The events with repeats of the same event folded into one.
    QStringList runs() const {
        QStringList folded;
        for (const QString& event : events) {
            if (folded.isEmpty() || folded.back() != event) {
                folded << event;
            }
        }
        return folded;
    }

    std::vector<Request> countdown_requests() const {
        std::vector<Request> found;
        for (const Request& r : requests) {
            if (r.request.countdown) {
                found.push_back(r);
            }
        }
        return found;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    std::shared_ptr<MemoryCameraRecord> record = std::make_shared<MemoryCameraRecord>();
    std::unique_ptr<CameraStart> worker;
    std::vector<Request> requests;
    QStringList events;
    QList<QStringList> error_backends;  // what each error_signal named
    QList<QImage> previews;
    std::optional<QString> builder_failure;
    double compose_seconds = 0.0;  // the clock time each composed frame takes
    // Hand previews back as a window that keeps up would.
    bool acknowledge_previews = true;
    // Build frames as the composer does, handing out the previous buffer while the countdown
    // text and the colour stay the same.
    bool reuse_unchanged = false;
    cv::Mat last_frame;
    std::optional<QString> last_countdown;
    Rgb last_colour{};

private:
    void between_frames(double seconds) {
        if (acknowledge_previews) {
            QCoreApplication::processEvents();
        }
        for (auto& [when, action] : schedule) {
            if (action && seconds >= when - 1e-9) {
                auto run_once = std::move(action);
                action = nullptr;
                run_once();
            }
        }
        if (seconds > 1000.0) {
            worker->stop_camera();  // a test that forgot to stop must still end
        }
    }

    std::vector<std::pair<double, std::function<void()>>> schedule;
};

}  // namespace

Q_DECLARE_METATYPE(std::function<void(Rig&)>)

class TestVirtualCamera : public QObject {
    Q_OBJECT

    // A worker that composes with its own frame composer and the bundled font: a 1 s countdown
    // with a reminder and an outline over `background` at 160x90, sent to `record` on `clock`.
    static std::unique_ptr<CameraStart> composing_worker(
        const cv::Mat& background, const std::shared_ptr<FakeClock>& clock,
        const std::shared_ptr<MemoryCameraRecord>& record) {
        const QString font = QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc");
        auto worker = std::make_unique<CameraStart>(
            "off", QStringLiteral(LUMORA_PROGRAM_DIR), "off", background, background, 1, "on",
            "off", "时间到", std::optional<QString>("提醒"), 30, 16, QPointF(0.1, 0.1),
            QPointF(0.1, 0.7), QSize(160, 90), font, kStartColour, kEndColour, 100, Rgb{0, 0, 0}, 2,
            QImage(), 0.3, QPointF(), QSizeF(80, 45));
        worker->set_clock(clock);
        worker->set_backend_factory([record] {
            std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<MemoryCameraBackend>(record));
            return backends;
        });
        return worker;
    }

    // A worker that sends `frame` (the same buffer, so sent again after the first) at its size
    // to the YUV4MPEG2 sink at `path`, then to `after` if one is given, on a clock that never
    // waits; the errors it reports go to `errors`.
    static std::unique_ptr<CameraStart> file_worker(
        const cv::Mat& frame, const QString& path, QStringList& errors,
        std::shared_ptr<MemoryCameraRecord> after = {}) {
        auto worker = std::make_unique<CameraStart>(
            "off", QStringLiteral(LUMORA_PROGRAM_DIR), "off", frame, frame, 60, "on", "off",
            "时间到", std::nullopt, 100, 40, QPointF(0.1, 0.1), QPointF(0.1, 0.8),
            QSize(frame.cols, frame.rows), "countdown.ttf", kStartColour, kEndColour, 100,
            Rgb{0, 0, 0}, 0, QImage(), 0.3, QPointF(0, 0), QSizeF(4, 3));
        worker->set_clock(std::make_shared<FakeClock>(kStart));
        worker->set_backend_factory([path, after] {
            std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<Yuv4mpegFileBackend>(path));
            if (after) {
                backends.push_back(std::make_unique<MemoryCameraBackend>(after));
            }
            return backends;
        });
        worker->set_frame_builder([frame](const FrameRequest&) { return frame; });
        QObject::connect(worker.get(), &CameraStart::error_signal,
                         [&errors](const QString& error, const QStringList& backends) {
                             errors << error + " [" + backends.join(", ") + "]";
                         });
        return worker;
    }

private slots:
    void counts_down_from_five_to_one_then_shows_time_up() {
        Rig rig(5);
        rig.at(7.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.runs(),
                 QStringList({"camera on", "countdown", "time-up", "pass end", "camera off"}));
        QStringList texts;
        for (const Request& r : rig.countdown_requests()) {
            // The text changes each time a whole second of elapsed time completes.
            QCOMPARE(*r.request.countdown, text_time(5 - static_cast<qint64>(r.seconds)));
            if (texts.isEmpty() || texts.back() != *r.request.countdown) {
                texts << *r.request.countdown;
            }
        }
        QCOMPARE(texts, QStringList({"00:00:05", "00:00:04", "00:00:03", "00:00:02", "00:00:01"}));
        const Request& first_time_up = rig.requests.at(rig.countdown_requests().size());
        QVERIFY(!first_time_up.request.countdown);
        QVERIFY(first_time_up.seconds >= 5.0);
        QCOMPARE(first_time_up.request.text_color, kEndColour);
        QVERIFY(!first_time_up.request.countdown_is_running);
        QCOMPARE(first_time_up.request.local_time, QTime(13, 14, 15));
        QVERIFY(rig.countdown_requests().front().request.countdown_is_running);
    }

    void keeps_twenty_five_frames_per_second() {
        Rig rig(5);
        rig.at(10.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // 5 s of countdown and 5 s of time-up, one frame every 40 ms of the clock.
        const auto countdown = rig.countdown_requests().size();
        QVERIFY2(countdown >= 125 && countdown <= 126,
                 QByteArray::number(qulonglong(countdown)).constData());
        QVERIFY(rig.requests.size() >= 250 && rig.requests.size() <= 252);
        for (std::size_t i = 1; i < rig.requests.size(); ++i) {
            QVERIFY(qAbs(rig.requests[i].seconds - rig.requests[i - 1].seconds - 0.04) < 1e-6);
        }
        QCOMPARE(rig.record->frame_count(), int(rig.requests.size()));
        QCOMPARE(rig.record->opened_fps(), 25);
        QCOMPARE(rig.record->opened_size(), QSize(kWidth, kHeight));
    }

    void keeps_the_rate_whatever_a_frame_costs() {
        Rig rig(60);
        rig.compose_seconds = 0.013;
        rig.at(4.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // Each frame starts 40 ms after the previous one, not 40 ms after it was sent.
        QVERIFY(rig.requests.size() >= 100);
        for (std::size_t i = 1; i < rig.requests.size(); ++i) {
            QVERIFY(qAbs(rig.requests[i].seconds - rig.requests[i - 1].seconds - 0.04) < 1e-6);
        }
    }

    void prepares_the_next_seconds_time_up_text_between_frames_data() {
        QTest::addColumn<double>("compose_seconds");  // what each frame takes
        QTest::addColumn<double>("prepare_seconds");  // what each preparation takes
        QTest::addColumn<bool>("every_second_ahead");
        QTest::addColumn<bool>("any_preparation");
        QTest::newRow("idle frames") << 0.0 << 0.0 << true << true;
        QTest::newRow("a costly preparation fits") << 0.002 << 0.022 << true << true;
        QTest::newRow("no time between frames") << 0.039 << 0.001 << false << false;
        QTest::newRow("less time between frames than half a period")
            << 0.016 << 0.001 << false << false;
    }

    void prepares_the_next_seconds_time_up_text_between_frames() {
        QFETCH(double, compose_seconds);
        QFETCH(double, prepare_seconds);
        QFETCH(bool, every_second_ahead);
        QFETCH(bool, any_preparation);
        Rig rig(2);
        rig.compose_seconds = compose_seconds;
        // The wall clock runs with the worker's clock, 0.5 s into a second at the start, so
        // its seconds change between the countdown's.
        const QTime wall_start(13, 14, 15, 500);
        rig.worker->set_local_time_source([clock = rig.clock, wall_start] {
            return wall_start.addMSecs(
                int(std::lround((clock->monotonic_seconds() - kStart) * 1000)));
        });
        struct Prepared {
            int second_of_day;
            std::size_t frames_before;
        };
        std::vector<Prepared> prepared;
        rig.worker->set_frame_preparer([&](const FrameRequest& request) {
            // Only what a time-up frame shows is made ahead.
            if (request.countdown || request.text_color != kEndColour) {
                return false;
            }
            const int second = request.local_time.msecsSinceStartOfDay() / 1000;
            if (!prepared.empty() && prepared.back().second_of_day == second) {
                return false;  // made already
            }
            prepared.push_back({second, rig.requests.size()});
            rig.clock->advance(prepare_seconds);
            return true;
        });
        rig.at(5.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // No frame is made later than its place on the schedule.
        QVERIFY(rig.requests.size() >= 125);
        for (std::size_t i = 0; i < rig.requests.size(); ++i) {
            QVERIFY(qAbs(rig.requests[i].seconds - 0.04 * double(i)) < 1e-6);
        }
        QCOMPARE(!prepared.empty(), any_preparation);
        if (!every_second_ahead) {
            return;
        }
        // Every time-up frame that shows a new second, the first one included, finds it made
        // before it.
        int last_second = -1;
        int new_seconds = 0;
        for (std::size_t i = 0; i < rig.requests.size(); ++i) {
            const FrameRequest& request = rig.requests[i].request;
            const int second = request.local_time.msecsSinceStartOfDay() / 1000;
            if (request.countdown || second == last_second) {
                continue;
            }
            last_second = second;
            ++new_seconds;
            const bool ahead =
                std::any_of(prepared.begin(), prepared.end(), [&](const Prepared& p) {
                    return p.second_of_day == second && p.frames_before <= i;
                });
            QVERIFY2(ahead, qPrintable(request.local_time.toString()));
        }
        QCOMPARE(new_seconds, 4);  // 13:14:17 to 13:14:20
    }

    void never_idles_while_frames_take_longer_than_the_period() {
        Rig rig(60);
        rig.compose_seconds = 0.05;
        rig.at(4.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // Each frame starts as soon as the one before it is sent.
        QVERIFY(rig.requests.size() >= 80);
        for (std::size_t i = 1; i < rig.requests.size(); ++i) {
            QVERIFY2(qAbs(rig.requests[i].seconds - rig.requests[i - 1].seconds - 0.05) < 1e-6,
                     QByteArray::number(rig.requests[i].seconds).constData());
        }
    }

    void does_not_catch_up_with_a_burst_after_a_stall() {
        Rig rig(60);
        // A frame that took 3 s: the next frames follow at the normal rate from then on.
        rig.at(1.0, [&] { rig.clock->advance(3.0); });
        rig.at(5.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        for (std::size_t i = 1; i < rig.requests.size(); ++i) {
            QVERIFY(rig.requests[i].seconds - rig.requests[i - 1].seconds >= 0.04 - 1e-6);
        }
    }

    void follows_the_gradient_with_elapsed_time() {
        Rig rig(60);
        rig.at(59.6, [&] { rig.worker->stop_camera(); });
        rig.run();

        const auto requests = rig.countdown_requests();
        const auto colour_at = [&](double seconds) {
            for (const Request& r : requests) {
                if (qAbs(r.seconds - seconds) < 1e-6) {
                    return r.request.text_color;
                }
            }
            return Rgb{-1, -1, -1};
        };
        QCOMPARE(colour_at(0.0), (Rgb{0, 0, 255}));
        QCOMPARE(colour_at(30.0), (Rgb{129, 0, 126}));
        QCOMPARE(colour_at(59.52), (Rgb{255, 0, 0}));
    }

    void holds_the_gradient_index_within_the_pass_colours_data() {
        QTest::addColumn<int>("num_colors");
        QTest::addColumn<int>("changed_to");
        QTest::addColumn<Rgb>("halfway_colour");
        const Rgb end = kEndColour;
        QTest::newRow("two colours") << 2 << 2 << end;
        QTest::newRow("one colour") << 1 << 1 << kStartColour;
        QTest::newRow("no colour") << 0 << 0 << kStartColour;
        QTest::newRow("negative") << -5 << -5 << kStartColour;
        QTest::newRow("raised during the pass") << 3 << 1000 << Rgb{128, 0, 128};
        QTest::newRow("lowered during the pass") << 100 << 2 << Rgb{129, 0, 126};
    }
    void holds_the_gradient_index_within_the_pass_colours() {
        QFETCH(int, num_colors);
        QFETCH(int, changed_to);
        QFETCH(Rgb, halfway_colour);
        Rig rig(4);
        auto settings = rig.worker->settings();
        settings.num_colors = num_colors;
        rig.worker->set_settings(settings);
        rig.at(0.5, [&] {
            auto changed = rig.worker->settings();
            changed.num_colors = changed_to;
            rig.worker->set_settings(changed);
        });
        rig.at(4.5, [&] { rig.worker->stop_camera(); });
        rig.run();

        // The pass keeps the list it began with; a changed num_colors waits for the next pass.
        const auto gradient = gradient_color(kStartColour, kEndColour, num_colors);
        for (const Request& r : rig.countdown_requests()) {
            const Rgb colour = r.request.text_color;
            QVERIFY(gradient.empty()
                        ? colour == kStartColour
                        : std::find(gradient.begin(), gradient.end(), colour) != gradient.end());
            if (qAbs(r.seconds - 2.0) < 1e-6) {
                QCOMPARE(colour, halfway_colour);
            }
        }
        const Rgb last = rig.countdown_requests().back().request.text_color;
        QCOMPARE(last, gradient.empty() ? kStartColour : gradient.back());
    }

    void goes_straight_to_time_up_for_a_zero_countdown() {
        Rig rig(0);
        rig.at(1.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QVERIFY(rig.countdown_requests().empty());
        QVERIFY(!rig.requests.empty());
        QCOMPARE(rig.runs(), QStringList({"camera on", "time-up", "pass end", "camera off"}));
    }

    void sends_the_default_picture_in_both_phases() {
        Rig rig(2, "on");
        // The countdown phase keeps sending the default picture and takes no time from it.
        rig.at(3.0, [&] {
            auto settings = rig.worker->settings();
            settings.default_image_play = "off";
            rig.worker->set_settings(settings);
        });
        // The switch goes back on during the time-up phase.
        rig.at(4.0, [&] {
            auto settings = rig.worker->settings();
            settings.default_image_play = "on";
            rig.worker->set_settings(settings);
        });
        rig.at(5.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // Default frames, then at once time-up (the 3 s since the pass began exceed the 2 s
        // countdown), then default frames again, reported as countdown-or-default frames.
        QCOMPARE(rig.runs(), QStringList({"camera on", "countdown", "time-up", "countdown",
                                          "pass end", "camera off"}));
        QVERIFY(rig.countdown_requests().empty());
        const std::vector<cv::Mat> frames = rig.record->frames();
        QCOMPARE(cv::norm(frames.front(), solid(kWidth, kHeight, {9, 9, 9}), cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(frames.back(), solid(kWidth, kHeight, {9, 9, 9}), cv::NORM_INF), 0.0);
        QCOMPARE(rig.previews.front().size(), QSize(4, 3));
        QCOMPARE(rig.previews.front().pixelColor(0, 0), QColor(9, 9, 9));
    }

    void sends_a_replaced_default_picture_from_the_next_frame() {
        Rig rig(5, "on");
        int frames_before = -1;
        rig.at(1.0, [&] {
            frames_before = rig.record->frame_count();
            auto settings = rig.worker->settings();
            settings.default_image = solid(4, 3, {7, 7, 7});
            rig.worker->set_settings(settings);
        });
        rig.at(2.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        const std::vector<cv::Mat> frames = rig.record->frames();
        QVERIFY(frames_before > 0);
        QCOMPARE(
            cv::norm(frames[frames_before - 1], solid(kWidth, kHeight, {9, 9, 9}), cv::NORM_INF),
            0.0);
        QCOMPARE(cv::norm(frames[frames_before], solid(kWidth, kHeight, {7, 7, 7}), cv::NORM_INF),
                 0.0);
    }

    void resizes_the_default_picture_with_the_bicubic_resampler_data() {
        QTest::addColumn<QSize>("picture");
        QTest::newRow("shrunk") << QSize(kWidth * 3, kHeight * 3);
        QTest::newRow("enlarged") << QSize(kWidth / 2, kHeight / 2);
    }
    void resizes_the_default_picture_with_the_bicubic_resampler() {
        QFETCH(QSize, picture);
        // Stripes one pixel wide: a shrink that leaves source pixels out shows it at once.
        cv::Mat stripes(picture.height(), picture.width(), CV_8UC3);
        for (int x = 0; x < stripes.cols; ++x) {
            stripes.col(x).setTo(x % 2 == 0 ? cv::Scalar(250, 10, 0) : cv::Scalar(0, 60, 240));
        }
        Rig rig(5, "on");
        auto settings = rig.worker->settings();
        settings.default_image = stripes;
        rig.worker->set_settings(settings);
        rig.at(0.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.record->frame_count(), 1);
        const cv::Mat expected = resize_bicubic(stripes, kWidth, kHeight);
        QCOMPARE(cv::norm(rig.record->frames().front(), expected, cv::NORM_INF), 0.0);
    }

    void ends_the_pass_and_the_loop_on_stop_camera_data() {
        QTest::addColumn<int>("countdown_seconds");
        QTest::addColumn<double>("default_on_at");  // below 0: never; 0: from the start
        QTest::addColumn<double>("stop_at");
        QTest::addColumn<QStringList>("runs");
        const QStringList countdown{"camera on", "countdown", "pass end", "camera off"};
        QTest::newRow("countdown") << 10 << -1.0 << 2.0 << countdown;
        QTest::newRow("time-up") << 1 << -1.0 << 2.0
                                 << QStringList({"camera on", "countdown", "time-up", "pass end",
                                                 "camera off"});
        QTest::newRow("default picture") << 10 << 0.0 << 2.0 << countdown;
        // The default picture holds the countdown phase: a zero countdown never ends it.
        QTest::newRow("default picture with a zero countdown") << 0 << 0.0 << 2.0 << countdown;
        QTest::newRow("default picture in the time-up phase")
            << 0 << 0.5 << 2.0
            << QStringList({"camera on", "time-up", "countdown", "pass end", "camera off"});
    }
    void ends_the_pass_and_the_loop_on_stop_camera() {
        QFETCH(int, countdown_seconds);
        QFETCH(double, default_on_at);
        QFETCH(double, stop_at);
        QFETCH(QStringList, runs);
        Rig rig(countdown_seconds, default_on_at == 0.0 ? "on" : "off");
        if (default_on_at > 0.0) {
            rig.at(default_on_at, [&] {
                auto settings = rig.worker->settings();
                settings.default_image_play = "on";
                rig.worker->set_settings(settings);
            });
        }
        int frames_at_stop = -1;
        rig.at(stop_at, [&] {
            rig.worker->stop_camera();
            frames_at_stop = rig.record->frame_count();
        });
        rig.run();

        QCOMPARE(rig.runs(), runs);
        QCOMPARE(rig.record->frame_count(), frames_at_stop);
        QCOMPARE(rig.record->close_count(), 1);
        QVERIFY(!rig.record->is_open());
        QCOMPARE(rig.events.count("pass end"), 1);
    }

    void opens_and_closes_without_a_frame_when_stopped_before_opening() {
        Rig rig(5);
        rig.worker->stop_camera();
        rig.run();

        QCOMPARE(rig.events, QStringList({"camera on", "camera off"}));
        QCOMPARE(rig.record->frame_count(), 0);
        QCOMPARE(rig.record->open_count(), 1);
        QCOMPARE(rig.record->close_count(), 1);
    }

    // Advice from the camera goes out once, and the loop sends on as usual.
    void passes_on_the_cameras_warning_once_and_sends_on() {
        Rig rig(1);
        rig.record->set_open_warning("reload the module with exclusive_caps=1");
        rig.at(2.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.runs(),
                 QStringList({"camera on", "warning: reload the module with exclusive_caps=1",
                              "countdown", "time-up", "pass end", "camera off"}));
        QCOMPARE(rig.record->frame_count(), 50);
    }

    void starts_a_full_countdown_again_after_a_restart() {
        Rig rig(2);
        rig.at(3.0, [&] {
            // The window's restart: stop both phases, then write the new settings.
            rig.worker->stop_countdown();
            rig.worker->stop_time_up();
            auto settings = rig.worker->settings();
            settings.countdown_seconds = 3;
            settings.start_color_array = {0, 255, 0};
            rig.worker->set_settings(settings);
        });
        rig.at(4.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.runs(), QStringList({"camera on", "countdown", "time-up", "pass end",
                                          "countdown", "pass end", "camera off"}));
        const auto requests = rig.countdown_requests();
        const auto second_pass = std::find_if(requests.begin(), requests.end(),
                                              [](const Request& r) { return r.seconds >= 3.0; });
        QVERIFY(second_pass != requests.end());
        QCOMPARE(*second_pass->request.countdown, QString("00:00:03"));
        QCOMPARE(second_pass->request.text_color, (Rgb{0, 255, 0}));
    }

    void shows_time_up_at_once_when_the_countdown_is_stopped() {
        Rig rig(60);
        rig.at(1.0, [&] { rig.worker->stop_countdown(); });
        rig.at(2.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.runs(),
                 QStringList({"camera on", "countdown", "time-up", "pass end", "camera off"}));
        const auto countdown = rig.countdown_requests();
        QVERIFY(countdown.back().seconds <= 1.0 + 1e-9);
    }

    // 停止计时 as the window writes it (stop_countdown, start_time_up, then the held stop) ends the
    // countdown that it follows, also when that countdown's pass has not begun yet; a restart
    // withdraws a stop that no countdown took.
    void a_held_stop_ends_the_countdown_it_follows_data() {
        QTest::addColumn<std::function<void(Rig&)>>("press");
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<int>("pass_ends");
        const auto stop = [](CameraStart& worker) {
            worker.stop_countdown();
            worker.start_time_up();
            worker.stop_countdown_held();
        };
        const auto restart = [](Rig& rig) {
            rig.worker->withdraw_countdown_stop();
            rig.worker->stop_countdown();
            rig.worker->stop_time_up();
            auto settings = rig.worker->settings();
            settings.countdown_seconds = 60;
            rig.worker->set_settings(settings);
        };
        QTest::newRow("before the first pass")
            << std::function<void(Rig&)>([stop](Rig& rig) { stop(*rig.worker); })
            << QStringList({"camera on", "time-up", "pass end", "camera off"}) << 1;
        // Where the pass that the restart asked for begins right after the old one's end.
        QTest::newRow("between a restart's pass end and its pass")
            << std::function<void(Rig&)>([stop, restart](Rig& rig) {
                   rig.at(2.0, [&rig, restart] { restart(rig); });
                   auto pressed = std::make_shared<bool>(false);
                   QObject::connect(rig.worker.get(), &CameraStart::signal,
                                    [&rig, stop, pressed](bool countdown, bool time_up, QImage) {
                                        if (!countdown && !time_up && !*pressed) {
                                            *pressed = true;
                                            stop(*rig.worker);
                                        }
                                    });
               })
            << QStringList({"camera on", "countdown", "time-up", "pass end", "time-up", "pass end",
                            "camera off"})
            << 2;
        QTest::newRow("in the time-up display, then a restart")
            << std::function<void(Rig&)>([stop, restart](Rig& rig) {
                   rig.at(2.0, [&rig, stop] { stop(*rig.worker); });
                   rig.at(3.0, [&rig, restart] { restart(rig); });
               })
            << QStringList({"camera on", "countdown", "time-up", "pass end", "countdown",
                            "pass end", "camera off"})
            << 2;  // and no empty pass that took the stop before the countdown
    }
    void a_held_stop_ends_the_countdown_it_follows() {
        QFETCH(std::function<void(Rig&)>, press);
        QFETCH(QStringList, runs);
        QFETCH(int, pass_ends);
        Rig rig(1);
        press(rig);
        rig.at(4.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.runs(), runs);
        QCOMPARE(rig.events.count("pass end"), pass_ends);
    }

    void reads_the_settings_again_for_every_frame() {
        Rig rig(0);
        rig.at(1.0, [&] {
            auto settings = rig.worker->settings();
            settings.composition.final_text = "新的文字";
            settings.explanation = std::nullopt;
            rig.worker->set_settings(settings);
        });
        rig.at(2.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.requests.front().request.settings.final_text, QString("时间到"));
        QCOMPARE(rig.requests.front().request.explanation, std::optional<QString>("提醒"));
        QCOMPARE(rig.requests.back().request.settings.final_text, QString("新的文字"));
        QCOMPARE(rig.requests.back().request.explanation, std::optional<QString>());
        QCOMPARE(rig.requests.back().request.settings.font_file_cn,
                 QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"));
    }

    void previews_the_sent_frame_at_the_preview_size() {
        Rig rig(5);
        rig.at(0.5, [&] { rig.worker->stop_camera(); });
        rig.run();

        QVERIFY(!rig.previews.isEmpty());
        const QImage preview = rig.previews.front();
        QCOMPARE(preview.size(), QSize(4, 3));  // 4.4 x 2.6 rounded
        // The format the window's raster pixmaps take without converting.
        QCOMPARE(preview.format(), QImage::Format_RGB32);
        QCOMPARE(preview.pixelColor(3, 2), QColor(1, 2, 3));
    }

    void previews_like_qt_fast_scaling_data() {
        QTest::addColumn<QSize>("output");
        QTest::addColumn<QSizeF>("preview");
        QTest::newRow("quarter") << QSize(160, 90) << QSizeF(40, 22.5);
        QTest::newRow("720p to an uneven size") << QSize(1280, 720) << QSizeF(333.2, 187.4);
        QTest::newRow("1080p to the preview scene") << QSize(1920, 1080) << QSizeF(480, 270);
        QTest::newRow("portrait") << QSize(90, 160) << QSizeF(33, 58.6);
        QTest::newRow("enlarged") << QSize(64, 36) << QSizeF(150, 100);
    }
    void previews_like_qt_fast_scaling() {
        QFETCH(QSize, output);
        QFETCH(QSizeF, preview);
        cv::Mat background(output.height(), output.width(), CV_8UC3);
        cv::randu(background, 0, 256);
        Rig rig(5, "off", background, preview);
        rig.at(0.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.previews.size(), 1);
        const QImage frame(background.data, background.cols, background.rows,
                           static_cast<qsizetype>(background.step), QImage::Format_RGB888);
        const QSize size = preview.toSize();
        QCOMPARE(rig.previews.front(),
                 frame.scaled(size.width(), size.height()).convertToFormat(QImage::Format_RGB32));
    }

    void keeps_at_most_one_preview_in_flight() {
        Rig rig(5);
        rig.acknowledge_previews = false;
        rig.at(1.0, [&] { QCoreApplication::processEvents(); });
        rig.at(2.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // Fifty frames, but previews only for the first and for the first after the window
        // took the first one.
        QCOMPARE(rig.record->frame_count(), 50);
        QCOMPARE(rig.previews.size(), 2);
        QCOMPARE(rig.runs(), QStringList({"camera on", "countdown", "pass end", "camera off"}));
    }

    void sends_an_unchanged_frame_again_and_previews_only_changes() {
        Rig rig(2);
        rig.reuse_unchanged = true;
        auto settings = rig.worker->settings();
        settings.num_colors = 2;  // one colour per second of the 2 s countdown
        rig.worker->set_settings(settings);
        rig.at(3.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // Still 25 frames per second, but three pictures: 00:00:02 in the start colour,
        // 00:00:01 in the end colour, and the time-up frame. Each is previewed once.
        const int frames = rig.record->frame_count();
        QVERIFY2(frames >= 75 && frames <= 76, QByteArray::number(frames).constData());
        QCOMPARE(int(rig.requests.size()), frames);
        QCOMPARE(rig.record->again_count(), frames - 3);
        QCOMPARE(rig.events, QStringList({"camera on", "countdown", "countdown", "time-up",
                                          "pass end", "camera off"}));
        QCOMPARE(rig.previews.at(0).pixelColor(0, 0), QColor(0, 0, 255));
        QCOMPARE(rig.previews.at(1).pixelColor(0, 0), QColor(255, 0, 0));
        // The frame sent right after a change is the new picture.
        const std::vector<cv::Mat> sent = rig.record->frames();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const Rgb c = rig.requests[i].request.text_color;
            QCOMPARE(sent[i].at<cv::Vec3b>(0, 0), cv::Vec3b(c[0], c[1], c[2]));
        }
    }

    void previews_a_change_once_the_window_has_taken_the_last_preview() {
        Rig rig(2);
        rig.reuse_unchanged = true;
        rig.acknowledge_previews = false;
        auto settings = rig.worker->settings();
        settings.num_colors = 2;
        rig.worker->set_settings(settings);
        // The change at 1 s comes while the first preview is still queued; the window takes it
        // at 1.5 s, when the frame no longer changes.
        rig.at(1.5, [&] { QCoreApplication::processEvents(); });
        rig.at(1.9, [&] { rig.worker->stop_camera(); });
        rig.run();

        QCOMPARE(rig.previews.size(), 2);
        QCOMPARE(rig.previews.at(0).pixelColor(0, 0), QColor(0, 0, 255));
        QCOMPARE(rig.previews.at(1).pixelColor(0, 0), QColor(255, 0, 0));
    }

    void previews_the_same_picture_again_after_a_pass_end_or_a_new_preview_size() {
        Rig rig(60, "on");
        rig.at(1.0, [&] {
            auto settings = rig.worker->settings();
            settings.scene_preview_size = QSizeF(2, 2);
            rig.worker->set_settings(settings);
        });
        rig.at(2.0, [&] {
            rig.worker->stop_countdown();
            rig.worker->stop_time_up();  // a restart: a pass end, then a new pass
        });
        rig.at(3.0, [&] { rig.worker->stop_camera(); });
        rig.run();

        // The default picture never changes, yet the window sees it at each new size and again
        // after the pass end cleared its view.
        QCOMPARE(rig.events, QStringList({"camera on", "countdown", "countdown", "pass end",
                                          "countdown", "pass end", "camera off"}));
        QCOMPARE(rig.previews.at(0).size(), QSize(4, 3));
        QCOMPARE(rig.previews.at(1).size(), QSize(2, 2));
        QCOMPARE(rig.previews.at(2).size(), QSize(2, 2));
        QCOMPARE(rig.record->again_count(), rig.record->frame_count() - 1);
    }

    void reports_a_camera_that_does_not_open() {
        Rig rig(5);
        rig.record->fail_open("no device");
        rig.run();

        QCOMPARE(rig.events,
                 QStringList({"pass end",
                              "error: no virtual camera could be opened:\n  memory: no device",
                              "camera off"}));
        QCOMPARE(rig.record->close_count(), 0);
        QCOMPARE(rig.error_backends, QList<QStringList>({{"memory"}}));
    }

    // A sink that waits to open (a pipe's reader) gives up when the camera is stopped; that is
    // no failure, so nothing is reported.
    void a_stop_while_the_camera_opens_reports_nothing() {
        class WaitingBackend final : public VirtualCameraBackend {
        public:
            QString name() const override { return "waiting"; }
            void open(int, int, int) override {
                while (keep_waiting()) {
                    QThread::msleep(1);
                }
                throw OutputStopped("stopped");
            }
            void write_rgb(const cv::Mat&) override {}
            void close() override {}
        };
        Rig rig(5);
        rig.worker->set_backend_factory([] {
            std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<WaitingBackend>());
            return backends;
        });
        rig.worker->stop_camera();
        rig.run();
        QCOMPARE(rig.events, QStringList());
    }

    void ends_cleanly_when_a_frame_fails_data() {
        QTest::addColumn<std::function<void(Rig&)>>("break_it");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QStringList>("backends");  // those the error names
        QTest::newRow("send fails") << std::function<void(Rig&)>([](Rig& rig) {
            rig.record->fail_send_after(3, "device gone");
        }) << "device gone" << 3 << QStringList{"memory"};
        QTest::newRow("composition fails")
            << std::function<void(Rig&)>([](Rig& rig) { rig.builder_failure = "cannot load font"; })
            << "cannot load font" << 0 << QStringList();
        QTest::newRow("background of another size") << std::function<void(Rig&)>([](Rig& rig) {
            auto settings = rig.worker->settings();
            settings.background_image = solid(kWidth + 2, kHeight, {1, 2, 3});
            rig.worker->set_settings(settings);
        }) << "virtual camera frame shape: expected 6x8x3, got 6x10x3"
                                                    << 0 << QStringList();
        QTest::newRow("default picture with alpha") << std::function<void(Rig&)>([](Rig& rig) {
            auto settings = rig.worker->settings();
            settings.default_image_play = "on";
            settings.default_image = cv::Mat(3, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4));
            rig.worker->set_settings(settings);
        }) << "virtual camera frame shape: expected 6x8x3, got 6x8x4"
                                                    << 0 << QStringList();
    }
    void ends_cleanly_when_a_frame_fails() {
        QFETCH(std::function<void(Rig&)>, break_it);
        QFETCH(QString, error);
        QFETCH(int, frames);
        QFETCH(QStringList, backends);
        Rig rig(5);
        break_it(rig);
        rig.run();
        QCOMPARE(rig.error_backends, QList<QStringList>({backends}));

        QCOMPARE(rig.record->frame_count(), frames);
        QCOMPARE(rig.record->close_count(), 1);
        QStringList tail = rig.runs().mid(rig.runs().size() - 3);
        QCOMPARE(tail, QStringList({"pass end", "error: " + error, "camera off"}));
        QCOMPARE(rig.events.count("camera off"), 1);
    }

    void composes_with_its_own_frame_composer() {
        const cv::Mat background = solid(160, 90, {200, 200, 200});
        auto clock = std::make_shared<FakeClock>(kStart);
        auto record = std::make_shared<MemoryCameraRecord>();
        const std::unique_ptr<CameraStart> owned = composing_worker(background, clock, record);
        CameraStart& worker = *owned;
        QStringList errors;
        connect(&worker, &CameraStart::error_signal, [&](const QString& e) { errors << e; });
        clock->set_on_sleep([&](double now) {
            if (now - kStart >= 2.0) {
                worker.stop_camera();
            }
        });
        worker.camera_countdown();

        QCOMPARE(errors, QStringList());
        const std::vector<cv::Mat> frames = record->frames();
        QCOMPARE(int(frames.size()), 50);
        const cv::Mat& countdown = frames.front();
        const cv::Mat& time_up = frames.back();
        QCOMPARE(countdown.size(), cv::Size(160, 90));
        QVERIFY(cv::norm(countdown, background, cv::NORM_INF) > 0);
        QVERIFY(cv::norm(time_up, background, cv::NORM_INF) > 0);
        QVERIFY(cv::norm(time_up, countdown, cv::NORM_INF) > 0);
    }

    void sends_composed_frames_with_where_they_changed() {
        // A countdown whose colour steps every frame, interrupted by the default picture, then
        // the clock. A composed frame that follows another composed frame tells the camera where
        // it changed, and those places hold every changed pixel; a frame after the default
        // picture, or the first, goes whole.
        cv::Mat background(90, 160, CV_8UC3);
        cv::randu(background, 0, 256);
        auto clock = std::make_shared<FakeClock>(kStart);
        auto record = std::make_shared<MemoryCameraRecord>();
        const std::unique_ptr<CameraStart> owned = composing_worker(background, clock, record);
        CameraStart& worker = *owned;
        worker.set_local_time_source([&] {
            return QTime(13, 14, 15).addMSecs(int((clock->monotonic_seconds() - kStart) * 1000));
        });
        const auto play_default = [&worker](const char* value) {
            CameraStartSettings settings = worker.settings();
            settings.default_image_play = value;
            worker.set_settings(settings);
        };
        clock->set_on_sleep([&](double now) {
            const double seconds = now - kStart;
            if (seconds > 0.42 && seconds < 0.5) {
                play_default("on");
            } else if (seconds >= 0.5 && seconds < 0.6) {
                play_default("off");
            } else if (seconds >= 2.5) {
                worker.stop_camera();
            }
        });
        worker.camera_countdown();

        const std::vector<cv::Mat> frames = record->frames();
        const auto changes = record->changes();
        QCOMPARE(int(frames.size()), 63);
        QVERIFY(!changes[0]);
        int told = 0;
        for (std::size_t n = 1; n < frames.size(); ++n) {
            if (!changes[n]) {
                continue;
            }
            ++told;
            QVERIFY2(differs_only_inside(frames[n], frames[n - 1], *changes[n]),
                     qPrintable(QString::number(n)));
        }
        // Frames 11 and 12 are the default picture (due at 0.44 s and 0.48 s); frame 13,
        // composed again, goes whole. Every other new frame says where it changed.
        QVERIFY(cv::norm(frames[11], background, cv::NORM_INF) == 0);
        QVERIFY(cv::norm(frames[12], background, cv::NORM_INF) == 0);
        QVERIFY(cv::norm(frames[13], background, cv::NORM_INF) > 0);
        QVERIFY(!changes[11] && !changes[12] && !changes[13]);
        QVERIFY(told >= 20);
    }

    void shows_the_same_clock_frames_when_they_were_prepared_ahead() {
        const cv::Mat background = solid(160, 90, {200, 200, 200});
        auto clock = std::make_shared<FakeClock>(kStart);
        auto record = std::make_shared<MemoryCameraRecord>();
        const std::unique_ptr<CameraStart> owned = composing_worker(background, clock, record);
        CameraStart& worker = *owned;
        const QTime wall_start(13, 14, 15, 700);
        const auto wall_at = [wall_start](double seconds) {
            return wall_start.addMSecs(int(std::lround(seconds * 1000)));
        };
        worker.set_local_time_source([&] { return wall_at(clock->monotonic_seconds() - kStart); });
        clock->set_on_sleep([&](double now) {
            if (now - kStart >= 3.0) {
                worker.stop_camera();
            }
        });
        worker.camera_countdown();

        // Every clock frame against a composer that never prepares, given the same record.
        const CompositionSettings composition = worker.settings().composition;
        const std::vector<cv::Mat> frames = record->frames();
        QCOMPARE(int(frames.size()), 75);
        for (std::size_t n = 25; n < frames.size(); ++n) {
            FrameComposer plain;
            const QTime wall = wall_at(0.04 * double(n));
            plain.composite_image(background, QImage(), text_time(1), QString("提醒"), kStartColour,
                                  160, 90, composition, true, wall);
            const cv::Mat expected =
                plain.composite_image(background, QImage(), std::nullopt, QString("提醒"),
                                      kEndColour, 160, 90, composition, false, wall);
            QVERIFY2(cv::norm(frames[n], expected, cv::NORM_INF) == 0, qPrintable(wall.toString()));
        }
    }

    void prepares_the_final_text_before_the_camera_opens_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("shows");
        QTest::newRow("a few rows under the countdown's width") << 40 << true;
        QTest::newRow("the longest a text box takes, too flat to show") << 32767 << false;
    }
    void prepares_the_final_text_before_the_camera_opens() {
        // Every frame leaves no time to spare, so nothing is prepared between frames: the final
        // text, measured, fitted and rendered before the camera opened, goes out at 25 frames
        // per second with no frame rendering it, as a composer that never prepares draws it.
        QFETCH(int, length);
        QFETCH(bool, shows);
        const cv::Mat background = solid(160, 90, {200, 200, 200});
        auto clock = std::make_shared<FakeClock>(kStart);
        auto record = std::make_shared<MemoryCameraRecord>();
        const std::unique_ptr<CameraStart> owned = composing_worker(background, clock, record);
        CameraStart& worker = *owned;
        CameraStartSettings settings = worker.settings();
        settings.countdown_seconds = 2;  // the first frame has time to spare, the last second none
        settings.composition.checkbox_show_time_status = "off";
        settings.composition.checkbox_show_text_status = "on";
        QString text;
        while (text.size() < length) {
            text += QStringLiteral("时间到了，请回座。Time is up! ");
        }
        settings.composition.final_text = text.left(length);
        worker.set_settings(settings);
        QStringList errors;
        connect(&worker, &CameraStart::error_signal, [&](const QString& e) { errors << e; });
        clock->set_on_sleep([&](double now) {
            if (now - kStart >= 3.0) {
                worker.stop_camera();
            }
            clock->advance(0.039);  // the frame that follows takes all but a millisecond
        });
        worker.camera_countdown();

        QCOMPARE(errors, QStringList());
        const std::vector<cv::Mat> frames = record->frames();
        QCOMPARE(int(frames.size()), 75);
        QCOMPARE(worker.time_up_renders_on_frames(), 0);
        FrameComposer plain;
        plain.composite_image(background, QImage(), text_time(1), QString("提醒"), kStartColour,
                              160, 90, settings.composition, true, QTime(12, 0));
        const cv::Mat expected =
            plain.composite_image(background, QImage(), std::nullopt, QString("提醒"), kEndColour,
                                  160, 90, settings.composition, false, QTime(12, 0));
        QVERIFY(cv::norm(frames.back(), expected, cv::NORM_INF) == 0);
        settings.composition.final_text = "";
        const cv::Mat no_text = FrameComposer().composite_image(
            background, QImage(), std::nullopt, QString("提醒"), kEndColour, 160, 90,
            settings.composition, false, QTime(12, 0));
        QCOMPARE(cv::norm(frames.back(), no_text, cv::NORM_INF) > 0, shows);
    }

    // Stopped while a frame is still going into a pipe that its reader takes slowly, the worker
    // finishes that frame: the stream that the reader sees ends on a frame boundary.
    void a_stop_inside_a_frame_leaves_the_pipe_stream_on_a_frame_boundary() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("camera.y4m");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const cv::Mat frame = solid(1280, 720, {10, 200, 30});  // more than a pipe holds
        QStringList errors;
        const auto worker = file_worker(frame, path, errors);
        const qint64 header = qint64(Yuv4mpegFileBackend::stream_header(1280, 720, 25).size());
        const qint64 record = 6 + 1280 * 720 * 3 / 2;
        // The window stops the worker halfway through the second frame that the reader takes.
        PipeReader reader(path, 1, PipeReader::Pace::slow(), [&](qint64 read) {
            if (read >= header + record * 3 / 2) {
                worker->stop_camera();
            }
        });
        worker->camera_countdown();

        const QList<ReadStream> streams = reader.streams();
        QCOMPARE(errors, QStringList());
        QCOMPARE(streams.size(), 1);
        const qint64 frames = (streams[0].size - header) / record;
        QCOMPARE(streams[0].size, header + frames * record);
        QVERIFY(frames >= 2);
    }

    // The output thread holds SIGPIPE blocked while its camera is open, and no other thread's
    // mask changes: a reader that quits ends the output with an error, never the process
    // (under SIGPIPE's default action), and the thread's mask is as before once it has ended.
    void sigpipe_is_blocked_on_the_output_thread_alone() {
        const DefaultSigpipeAction deadly;
        QVERIFY(deadly.ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath("camera.y4m"));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        const cv::Mat frame = solid(320, 240, {1, 2, 3});
        QStringList errors;
        const auto worker = file_worker(frame, QFile::decodeName(path), errors);
        std::atomic<int> frames_blocked{0};
        std::atomic<int> frames_unblocked{0};
        worker->set_frame_builder([&](const FrameRequest&) {
            ++(sigpipe_blocked_in_this_thread() ? frames_blocked : frames_unblocked);
            return frame;
        });
        bool blocked_before = true;
        bool blocked_after = true;
        std::thread output([&] {
            blocked_before = sigpipe_blocked_in_this_thread();
            worker->camera_countdown();
            blocked_after = sigpipe_blocked_in_this_thread();
        });
        // A player that quits after a few frames.
        const int reader = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(reader >= 0);
        std::vector<char> buffer(65536);
        qint64 read = 0;
        while (read < 1000000) {
            const ssize_t got = ::read(reader, buffer.data(), buffer.size());
            QVERIFY(got > 0);
            read += got;
        }
        const bool blocked_here = sigpipe_blocked_in_this_thread();
        ::close(reader);
        output.join();

        QVERIFY(!blocked_here);
        QVERIFY(!blocked_before);
        QVERIFY(frames_blocked > 0);
        QCOMPARE(frames_unblocked.load(), 0);
        QVERIFY(!blocked_after);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains("has closed it (broken pipe) [YUV4MPEG2 file]"),
                 qPrintable(errors[0]));
    }

    // Standard output (here a HeldPipe) carries one stream: an output at another size ends with the
    // reason, names the file back-end, and tries no back-end after it; the stream stays whole for
    // its reader.
    void a_new_size_that_the_stream_cannot_take_ends_the_output() {
        const HeldPipe held;
        QVERIFY(held.ok);
        const QString& path = held.path;
        auto after = std::make_shared<MemoryCameraRecord>();
        QStringList errors;
        const cv::Mat first = solid(8, 6, {1, 2, 3});
        const auto worker = file_worker(first, path, errors, after);
        int frames = 0;
        worker->set_frame_builder([&](const FrameRequest&) {
            if (++frames == 4) {
                worker->stop_camera();  // the fourth frame is not begun
            }
            return first;
        });
        worker->camera_countdown();
        QCOMPARE(errors, QStringList());

        const cv::Mat second = solid(10, 6, {1, 2, 3});
        const auto resized = file_worker(second, path, errors, after);
        resized->set_frame_builder([&](const FrameRequest&) {
            resized->stop_camera();  // had a back-end opened, one frame would do
            return second;
        });
        QStringList camera;
        connect(resized.get(), &CameraStart::camera_signal,
                [&](bool open) { camera << (open ? "on" : "off"); });
        resized->camera_countdown();

        QCOMPARE(errors, QStringList{"the program reading " + path +
                                     " cannot take a new frame size (10x6 after 8x6): a stream "
                                     "there cannot start over [YUV4MPEG2 file]"});
        QCOMPARE(camera, QStringList{"off"});
        QCOMPARE(after->open_count(), 0);
        QByteArray stream(4096, '\0');
        const ssize_t got = ::read(held.read_end, stream.data(), stream.size());
        QCOMPARE(got, qint64(Yuv4mpegFileBackend::stream_header(8, 6, 25).size() +
                             3 * (6 + 8 * 6 * 3 / 2)));
    }

    // The window's thread stops a worker that runs on a QThread of its own, as at shutdown.
    void stops_from_the_window_thread() {
        auto record = std::make_shared<MemoryCameraRecord>();
        auto worker = std::make_unique<CameraStart>(
            "off", QStringLiteral(LUMORA_PROGRAM_DIR), "off", solid(4, 3, {9, 9, 9}),
            solid(kWidth, kHeight, {1, 2, 3}), 1, "on", "off", "时间到", std::nullopt, 100, 40,
            QPointF(0.1, 0.1), QPointF(0.1, 0.8), QSize(kWidth, kHeight), "countdown.ttf",
            kStartColour, kEndColour, 100, Rgb{0, 0, 0}, 0, QImage(), 0.3, QPointF(0, 0),
            QSizeF(4, 3));
        worker->set_clock(std::make_shared<FakeClock>(kStart));
        worker->set_backend_factory([record] {
            std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<MemoryCameraBackend>(record));
            return backends;
        });
        worker->set_frame_builder(
            [](const FrameRequest& request) { return request.background_image.clone(); });
        QThread thread;
        worker->moveToThread(&thread);
        QObject receiver;
        QStringList events;
        connect(worker.get(), &CameraStart::signal, &receiver, [&](bool a, bool b, QImage) {
            events << (a ? "countdown" : b ? "time-up" : "pass end");
        });
        connect(worker.get(), &CameraStart::camera_signal, &receiver,
                [&](bool open) { events << (open ? "camera on" : "camera off"); });
        connect(&thread, &QThread::started, worker.get(), &CameraStart::camera_countdown);
        thread.start();

        // The window's event loop runs meanwhile and takes the previews.
        QTRY_VERIFY(events.contains("time-up"));
        worker->stop_countdown();
        worker->stop_time_up();
        worker->stop_camera();
        QTRY_VERIFY(events.contains("camera off"));
        thread.quit();
        QVERIFY(thread.wait(10000));

        QStringList folded;
        for (const QString& event : events) {
            if (folded.isEmpty() || folded.back() != event) {
                folded << event;
            }
        }
        QCOMPARE(folded.front(), QString("camera on"));
        QCOMPARE(folded.mid(folded.size() - 2), QStringList({"pass end", "camera off"}));
        QVERIFY(folded.contains("time-up"));
        QCOMPARE(record->close_count(), 1);
    }

    // The window replaces the settings while the loop copies them: every copy is one whole
    // value, never a mix of an old and a new one.
    void exchanges_whole_settings_with_a_running_loop() {
        auto record = std::make_shared<MemoryCameraRecord>();
        CameraStart worker("off", QStringLiteral(LUMORA_PROGRAM_DIR), "off", solid(4, 3, {9, 9, 9}),
                           solid(kWidth, kHeight, {0, 0, 0}), 0, "off", "on", "0",
                           std::optional<QString>("0"), 100, 40, QPointF(), QPointF(),
                           QSize(kWidth, kHeight), "countdown.ttf", kStartColour, kEndColour, 100,
                           Rgb{0, 0, 0}, 0, QImage(), 0.3, QPointF(), QSizeF(4, 3));
        worker.set_clock(std::make_shared<FakeClock>(kStart));
        worker.set_backend_factory([record] {
            std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
            backends.push_back(std::make_unique<MemoryCameraBackend>(record));
            return backends;
        });
        std::atomic<int> mixed{0};
        worker.set_frame_builder([&](const FrameRequest& request) {
            const int value = request.settings.final_text.toInt();
            if (request.explanation != QString::number(value) ||
                request.background_image.at<cv::Vec3b>(0, 0)[0] != value % 256) {
                ++mixed;
            }
            return request.background_image.clone();
        });

        std::thread loop([&] { worker.camera_countdown(); });
        std::thread reader([&] {
            for (int i = 0; i < 2000; ++i) {
                const CameraStartSettings s = worker.settings();
                if (s.explanation != s.composition.final_text) {
                    ++mixed;
                }
            }
        });
        for (int value = 1; value <= 2000; ++value) {
            CameraStartSettings s = worker.settings();
            s.composition.final_text = QString::number(value);
            s.explanation = QString::number(value);
            s.background_image = solid(kWidth, kHeight, {value % 256, 0, 0});
            worker.set_settings(s);
        }
        reader.join();
        QVERIFY(record->wait_for_frames(10));
        worker.stop_camera();
        loop.join();

        QCOMPARE(mixed.load(), 0);
        QCOMPARE(record->close_count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestVirtualCamera)
#include "tst_virtual_camera.moc"
