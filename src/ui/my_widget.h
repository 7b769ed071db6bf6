#pragma once

#include <QColor>
#include <QGraphicsScene>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <optional>

#include "core/color.h"
#include "platform/capture_source.h"
#include "platform/elevated_runner.h"
#include "platform/https_get.h"
#include "platform/system_fonts.h"
#include "platform/video_device_lister.h"
#include "workers/get_camera_list.h"
#include "workers/worker_thread.h"

class QCloseEvent;
class QGraphicsView;
class QJsonValue;
class QLineEdit;
class QListWidgetItem;
class Ui_Form;

namespace lumora {

class AutoDrawImage;
class DrawImage;
class CameraProcessing;
class CameraStart;
struct CameraStartSettings;
struct ConfigFault;
struct ConfigRecord;
struct DefaultFont;
struct FontProblem;
struct PictureFile;
class FontTextSource;
class GetVideoList;
class ModelSession;

// The operating system's short name for a platform's own name ("Windows", "Darwin", "Linux",
// compared exactly): "windows", "macos", "linux", or no value for any other name.
std::optional<QString> get_os(const QString& system_name);

// What the window takes from its surroundings: the program-wide values of the start-up and the
// platform seams that tests replace so that nothing blocks or touches a device.
struct WindowContext {
    QString run_directory;   // the program directory, no trailing separator
    QString home_directory;  // the user's home directory
    QString os_name;         // the platform's own name, as get_os reads it
    // The modal picture dialog; returns the chosen path or the empty text on cancel.
    std::function<QString(QWidget* parent, const QString& caption, const QString& directory,
                          const QString& filter)>
        get_open_file_name;
    // The modal colour dialog with Qt's defaults (white, no parent, Qt's title, no alpha);
    // returns an invalid colour on cancel.
    std::function<QColor()> get_color;
    // Lists a font folder (see DirectoryLister).
    DirectoryLister list_directory;
    // Runs on every new output worker before its thread starts (tests give it a memory sink and
    // a fake clock). May be empty.
    std::function<void(CameraStart&)> prepare_output_worker;
    // The update server's base address ("https://host[:port]"), fixed when Lumora is built;
    // empty when the build has none.
    QString update_server;
    // How the update check's request runs: time-out, body limit, trusted certificates.
    HttpsGetSettings update_request;
    // Shows a driver instruction dialog (title, caption, text) modally and returns when it
    // closes.
    std::function<void(const QString& title, const QString& label, const QString& text)> run_dialog;
    // Runs the Windows driver scripts with administrator rights.
    std::shared_ptr<ElevatedRunner> elevated_runner;
    // The device list and the capture devices. Empty: the platform's own (which add the
    // capture-file stand-in when the environment names one).
    std::function<std::unique_ptr<VideoDeviceLister>()> make_device_lister;
    CaptureSourceFactory make_capture_source;

    // The real program directory, home, platform name, Qt's file and colour dialogs and the file
    // system's directory listing. Needs a QApplication.
    static WindowContext from_environment();
};

// The main window. Every member runs in the GUI thread. The window owns its output worker and
// that worker's thread; it only talks to a running worker through the worker's atomic flag
// methods and its lock-guarded settings value, and never destroys a thread that still runs.
// Fields keep the names of the window's settings; they are public so that the configuration,
// language and capture code and the tests reach them by name.
class MyWidget : public QWidget {
    Q_OBJECT

public:
    explicit MyWidget(WindowContext context = WindowContext::from_environment());
    ~MyWidget() override;

    void init_ui();

    // Settings (the configuration file stores most of them).
    QString language_qm = QStringLiteral("chinese.qm");
    std::optional<QString> image_path;
    Rgb start_color_array{0, 0, 255};
    Rgb end_color_array{255, 0, 0};
    std::optional<QColor> start_color;  // what the last start colour dialog returned
    std::optional<QColor> end_color;    // what the last end colour dialog returned
    int num_colors = 100;
    Rgb stroke_fill_color{0, 0, 0};
    QString open_stroke = QStringLiteral("off");
    int stroke_width = 0;
    qint64 time1 = 0;
    QString time_text = QStringLiteral("00:00:00");
    int time_text_font_size = 80;
    QPointF time_text_item_pos{30.0, 120.0};
    QPointF time_text_pos_percentage{0.0, 0.0};
    QString open_auto_scaling = QStringLiteral("off");
    QString checkbox_show_time_status = QStringLiteral("off");
    QString checkbox_show_text_status = QStringLiteral("on");
    QString final_text = QStringLiteral("时间到");
    std::optional<QString> explanation;
    int explanation_font_size = 50;
    QPointF explanation_item_pos{60.0, 160.0};
    QPointF explanation_pos_percentage{0.0, 0.0};
    QString open_merge = QStringLiteral("off");
    double video_device_image_size = 0.3;
    QSize resolution{1280, 720};
    QString font_file;
    QStringList selected_font;
    QString font_path_cn;
    int video_device = 0;
    QSize resolution_dev{1280, 720};
    QPointF video_device_item_pos{0.0, 0.0};
    QPointF video_device_pos_percentage{0.0, 0.0};
    QString open_pphumanseg = QStringLiteral("off");
    std::optional<QSize> event_size;
    QPointF percentage{0.0, 0.0};

    // Pictures: RGBA (background) and RGB (default) images that a worker may share are never
    // changed in place, only replaced.
    cv::Mat background_image;  // empty: no background picture
    QPixmap pixmap;            // null: no picture loaded
    QPixmap scaled_pixmap;
    QPixmap time_text_image;
    QPixmap explanation_image;
    QImage video_qimage;                  // the latest capture report's image (null after an end)
    std::optional<QPixmap> video_pixmap;  // it as a pixmap; no value before the first report
    QString default_image_play = QStringLiteral("on");
    cv::Mat default_image;  // empty: no default picture
    QString default_image_path;

    // Mirrors of the output worker's run state, fed by its signals; unset until the first one.
    std::optional<bool> countdown_is_running;
    std::optional<bool> time_up_is_running;
    bool camera_is_running = false;
    // Mirrors of the capture worker's run and device flags, fed by its signals.
    std::optional<bool> video_capture_is_running;
    std::optional<bool> video_capture_device_is_running;
    bool is_updating_video = true;

    QString config_path;
    QString config_file;

    std::unique_ptr<WorkerThread> worker_thread_virtual_camera;
    std::unique_ptr<CameraStart> virtual_cam;
    std::unique_ptr<WorkerThread> worker_thread_device_startup;
    std::unique_ptr<CameraProcessing> video_capture_device;
    std::unique_ptr<WorkerThread> worker_thread_devices_list;
    std::unique_ptr<GetVideoList> get_video_devices;
    std::unique_ptr<AutoDrawImage> autodrawimage;
    // The records of the last device scan; no value until the first report.
    std::optional<QList<DeviceRecord>> dev_list;

    QGraphicsScene* const scene_preview;
    QGraphicsScene* const scene_output;
    QGraphicsScene* const scene_dev;
    std::optional<QSizeF> scene_preview_size;
    std::optional<QSizeF> scene_output_size;
    std::optional<QSizeF> scene_dev_size;

    const std::unique_ptr<Ui_Form> ui;

    // The segmentation model, opened once and shared by every capture worker; no value when it
    // could not be opened (background removal is then unavailable).
    std::shared_ptr<ModelSession> sess;
    QString input_name;
    QString label_name;
    QSize target_size;

    QTranslator* const translator;

    QGraphicsView* graphics_view_1() const;
    QGraphicsView* graphics_view_2() const;
    QGraphicsView* graphics_view_dev() const;

    QSizeF scene_preview_resize() const;
    QSizeF scene_output_resize() const;
    QSizeF scene_dev_resize() const;

    static cv::Mat pixmap_to_image(const QPixmap& pixmap);
    // The picture at exactly the output resolution (bicubic); one of that size is shared as is.
    cv::Mat resized_to_resolution(const cv::Mat& image) const;

    // Output worker control.
    void default_image_show();
    void cam_start();
    void cam_change();
    // Puts one output frame into the output view.
    void scene_renew(const QImage& qimage);
    // Puts one capture frame into the capture view (inner step of the capture report).
    void scene_renew(const QPixmap& video_frame);
    void stop_thread();
    void stop_thread_dev();

    // The 29 settings that the configuration file keeps, as the window holds them now; and
    // the same 29 fields set from a record, no widget touched.
    ConfigRecord config_record() const;
    void apply_config_record(const ConfigRecord& record);
    // Selects the resolution box's entry for a [width, height] pair; a change of entry restarts
    // the output through get_resolution. A pair outside the eight sizes changes nothing. The
    // JSON form takes a configuration file's value as it stands: an array of two numbers that
    // equal a table row (1280.0 matches 1280); anything else changes nothing.
    void select_virtual_camera_resolution(QSize resolution);
    void select_virtual_camera_resolution(const QJsonValue& resolution);
    // Fills the two colour samples beside the gradient colour buttons, each with a new scene.
    void show_font_and_color();
    // Capture device list and capture picture.
    void set_video_device_resolution();
    // Makes current the frame size whose text is the pair's size key ("1920x1080"); a pair that
    // no entry shows changes nothing.
    void select_video_resolution(QSize resolution);
    // Sets every item text of the frame size list from its item data, so labels and data agree
    // after the form's texts were set anew; items without data keep their text.
    void restore_dev_resolution_labels();
    // Replaces the merged capture picture in the preview by the latest capture frame.
    void show_merge();
    // The preview scene's area that its view shows: the scene rectangle and whatever more the
    // view's viewport reaches.
    QRectF preview_area_shown() const;

    void set_time(qint64 remaining_time);
    void set_explanation(const std::optional<QString>& text);
    void show_images();
    void load_image();

public slots:
    void get_time();
    void time_text_increment();
    void time_text_decrement();
    void explanation_increment();
    void explanation_decrement();
    void video_device_image_increment();
    void video_device_image_decrement();
    void check_box_auto_clicked();
    void checkbox_show_time_clicked();
    void checkbox_show_text_clicked();
    void get_final_text(const QString& text);
    void get_text(const QString& text);
    void refresh_text();
    void select_image();
    void onclick_push_button_start_clicked();
    void onclick_push_button_stop_clicked();
    void onclick_push_button_close_clicked();
    void time_text_handle_position(QPointF last_position);
    void explanation_handle_position(QPointF last_position);
    void video_device_handle_position(QPointF last_position);
    void video_device_updating_video(bool last_updating);
    void time_text_font_size_change(const QImage& time_text_qimage, int font_size,
                                    QPointF time_text_pos, const QString& status);
    void explanation_font_size_change(const QImage& explanation_qimage, int font_size,
                                      QPointF explanation_pos, const QString& status);
    void status_change(bool countdown_running, bool time_up_running, const QImage& qimage);
    void is_running(bool camera_running);
    // The output worker ended on an error or could not open the virtual camera. backends names
    // the virtual camera back-ends the error concerns (empty when it is not the camera's); the
    // status line gives the advice that fits them.
    void output_worker_failed(const QString& error_text, const QStringList& backends);
    // The virtual camera opened and sends, with advice on programs that will not show it.
    void output_worker_warning(const QString& warning);
    void save_config();
    void load_config();
    void clear_config();
    void select_language();
    void onclick_resolution_change_clicked();
    void get_resolution();
    void check_box_stroke_clicked();
    void enter_stroke_width();
    void select_stroke_color();
    void select_start_color();
    void select_end_color();
    void open_font_dialog();
    void select_list_font(QListWidgetItem* item);
    void check_for_updates();
    void obs_virtual_camera_install();
    void obs_virtual_camera_uninstall();

    void get_video_devices_list();
    void get_device_list(bool status, const QList<lumora::DeviceRecord>& devices);
    void set_video_device();
    void get_video_device_resolution();
    void start_device();
    void stop_device();
    void remove_background();
    void check_box_merge_clicked();
    void video_capture_device_status_change(bool capture_running, bool device_running,
                                            const QImage& qimage);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connect_handlers();
    void open_segmentation_model();
    // The status line of a picture file that was not opened, with the reason.
    void report_picture_refused(const QString& display_path, const PictureFile& picture);
    // One status line for a preferred font passed over, one for a default font that no file
    // serves.
    void report_default_font(const DefaultFont& font);
    void report_unusable_font(const QString& file, const FontProblem& problem);
    // Start's check of the countdown and reminder fonts: false, with the status line, when one
    // cannot be drawn with (the output would die at its first text).
    bool fonts_can_draw();
    void set_up_scene(QGraphicsScene* scene, QGraphicsView* view, QSizeF size);
    void show_clock_at_time_up(bool clock);
    void enable_text_size_buttons(bool enabled);
    // One step up of a text's font size, the preview rebuilt; a step refused at the bound
    // rebuilds nothing and says so once (status_once).
    void enlarge_text(int& font_size);
    void write_show_switches();
    void add_background_item();
    void add_movable_text_item(const QPixmap& pixmap, QPointF pos,
                               void (MyWidget::*handle_position)(QPointF), const DrawImage& drawn);
    // The text of renderer as the scene shows it with its top-left corner at pos.
    QPixmap draw_shown(DrawImage& renderer, QPointF pos) const;
    void add_text_item(const QImage& image, QPointF pos);
    void auto_scaling();
    void scaling();
    // The window's settings as the output worker takes them, on top of its current ones.
    CameraStartSettings current_output_settings() const;
    void stop_output_thread();
    // The window has stopped its current output worker: the worker's own run flag tells, which
    // only the window's stop clears. Its reports still queued free the resolution box and clear
    // the output view, but a "true" among them (its camera open, a frame) turns no mirror back
    // on and locks nothing.
    bool output_stopped() const;
    void stop_capture_thread();
    // Ends the device scan's thread within the stop limit, or lets it go.
    void stop_scan_thread();
    void stop_all_threads();
    bool loaded_font_opens(const ConfigRecord& record);
    // The picture a loaded file names, read before anything changes; no value when it names none.
    static std::optional<PictureFile> loaded_picture(const ConfigRecord& record);
    void show_loaded_config(const std::optional<PictureFile>& picture);
    // One status line naming the member when a loaded text is longer than its box takes: the
    // box cuts it, the field follows the box, and a save would lose the tail.
    void report_cut_text(const QString& member, const QString& text, const QLineEdit& box);
    void refuse_config(const QString& chinese_reason, const QString& english_reason);
    void refuse_config(const ConfigFault& fault);
    void keep_current_language(const QString& language_path);
    void status(const QString& chinese, const QString& english);
    void status(const QString& line);
    // The same line as status, unless the box's last line is that line already: a button held
    // down or pressed again where it can do nothing adds no more lines.
    void status_once(const QString& chinese, const QString& english);
    // The preview view's size that shows a scene of `scene` whole, without scroll bars.
    QSize view_size_showing(QSizeF scene) const;
    // Sets default_image_play on the output worker (when one exists), then on the window.
    void write_default_image_play(const QString& value);
    // Replaces a colour sample view's scene with a new one holding `sample` (null: empty).
    void set_sample_scene(QGraphicsView* view, const QPixmap& sample);
    // The colour dialog's choice as a triple; no value when it was cancelled.
    std::optional<Rgb> ask_color(std::optional<QColor>& last_returned);
    void update_answer(const HttpsAnswer& answer);
    void update_check_failed(const QString& chinese_reason, const QString& english_reason);
    void run_driver_script(const QString& path);
    void show_driver_instructions(const QString& title, const QString& text);

    // Capture road helpers.
    void device_scan_failed(const QString& error_text);
    // The record of dev_list that the device list's current item names, or null.
    const DeviceRecord* current_device_record() const;
    // The frame size that Start asks for: resolution_dev, or an empty size (the device's own)
    // when the current device names none.
    QSize requested_capture_size() const;
    void start_capture_worker();
    void capture_worker_failed(const QString& error_text);
    void hand_capture_picture_to_output();

    WindowContext context_;
    // How long the window waits for a stopped worker's thread before it lets it go. A stop is
    // seen within a frame; this only bounds the frame in hand, which may be slow but finite (the
    // first resize of a 100-megapixel default picture takes about 2 s, a capture device that
    // delivers nothing holds its read for a while), and a call stuck beyond any stop.
    static constexpr std::chrono::milliseconds kWorkerStopLimit{5000};
    // Workers (output, capture, scan) whose thread did not finish within the stop limit. They
    // are cut off from the window and kept alive until they end.
    AbandonedWorkers abandoned_workers_;
    // The worker that get_resolution started and the size it is to open the camera at, until
    // that worker reports its camera open; a failure meanwhile is reported as a size the virtual
    // camera did not take.
    struct OpeningResolution {
        quint64 generation = 0;  // the output worker's, as output_generation_ counts
        QSize size;
    };
    std::optional<OpeningResolution> resolution_opening_;
    // The current output worker has been given a countdown (it began with one, or Start
    // restarted it into one). Stop ends that countdown also before the worker's first report of
    // it, while the mirrors still show the state before Start.
    bool countdown_asked_ = false;
    // Keeps the preview fonts loaded across rebuilds (one per window, GUI thread only).
    std::unique_ptr<FontTextSource> text_source_;
    // The last preview rebuild's failure line, until a rebuild succeeds: told only once.
    QString preview_failure_;
    // The update check's request while one is in flight or after the first; GUI thread.
    std::unique_ptr<HttpsGet> update_request_;
    // Count the output and capture workers made; reports of a replaced one are told apart by
    // them.
    quint64 output_generation_ = 0;
    quint64 capture_generation_ = 0;

    // Connects a worker's report to a window handler for as long as the worker is the newest of
    // its kind: `generation` is the worker's number, `newest` the count of its kind made so far.
    // A replaced worker's reports may still be queued; they are dropped.
    template <class Worker, class... Args, class... Params>
    void connect_while_newest(const Worker* worker, void (Worker::*report)(Args...),
                              const quint64& newest, quint64 generation,
                              void (MyWidget::*handler)(Params...)) {
        connect(worker, report, this, [this, &newest, generation, handler](const Args&... args) {
            if (generation == newest) {
                (this->*handler)(args...);
            }
        });
    }
};

}  // namespace lumora
