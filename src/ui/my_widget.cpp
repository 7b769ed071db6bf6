// Construction of the main window and its set-up: fields, form, scenes and signal wiring.
#include "ui/my_widget.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsView>
#include <QSysInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include "core/autodrawimage.h"
#include "core/preview_text.h"
#include "core/program_files.h"
#include "core/scene_sizing.h"
#include "segmentation/model_session.h"
#include "ui/font_registry.h"
#include "ui/responsive_dialog.h"
#include "ui/status_lines.h"
#include "ui/update_server.h"
#include "ui_ui_virtual_camera.h"
#include "workers/camera_onnx_processing.h"
#include "workers/virtual_camera.h"

namespace lumora {

namespace {

// Formats a pair for the diagnostic lines; for example, 1280 and 720 give "(1280, 720)".
QString pair_text(double x, double y) {
    return QStringLiteral("(%1, %2)").arg(x).arg(y);
}

// The platform's own name as the window's platform branches compare it.
QString platform_system_name() {
    // Maps Qt's lower-case kernel type to the capitalised names that get_os() compares: "linux"
    // becomes "Linux", "winnt" becomes "Windows" and "darwin" becomes "Darwin".
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux")) {
        return QStringLiteral("Linux");
    }
    if (kernel == QLatin1String("winnt")) {
        return QStringLiteral("Windows");
    }
    if (kernel == QLatin1String("darwin")) {
        return QStringLiteral("Darwin");
    }
    // Any other kernel type passes through unchanged; get_os() then returns nullopt for it, and
    // the constructor takes its non-Windows path branch.
    return kernel;
}

}  // namespace

// The comparison is case-sensitive: only the exact strings "Windows", "Darwin" and "Linux" map to
// a key, so "windows" or "LINUX" give nullopt.
std::optional<QString> get_os(const QString& system_name) {
    if (system_name == QLatin1String("Windows")) {
        return QStringLiteral("windows");
    }
    if (system_name == QLatin1String("Darwin")) {
        return QStringLiteral("macos");
    }
    if (system_name == QLatin1String("Linux")) {
        return QStringLiteral("linux");
    }
    return std::nullopt;
}

// Fills each field of the context from the running system: program and home directories, platform
// name, file and colour dialogs, directory listing, update server, instruction dialog and elevated
// runner.
WindowContext WindowContext::from_environment() {
    WindowContext context;
    context.run_directory = program_directory();
    context.home_directory = QDir::homePath();
    context.os_name = platform_system_name();
    // Wrapped in lambdas so the context holds plain callables. The static Qt dialogs are modal;
    // getOpenFileName returns an empty string and getColor returns an invalid colour when the user
    // cancels.
    context.get_open_file_name = [](QWidget* parent, const QString& caption,
                                    const QString& directory, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, directory, filter);
    };
    context.get_color = [] { return QColorDialog::getColor(); };
    context.list_directory = list_directory_entries;
    context.update_server = QString::fromUtf8(kUpdateServer);
    context.run_dialog = &run_instruction_dialog;
    context.elevated_runner = make_elevated_runner();
    return context;
}

// The three scenes and the translator take the window as their QObject parent, so Qt deletes them
// with it; ui and text_source_ are owned through unique_ptr.
MyWidget::MyWidget(WindowContext context)
    : QWidget(nullptr),
      scene_preview(new QGraphicsScene(this)),
      scene_output(new QGraphicsScene(this)),
      scene_dev(new QGraphicsScene(this)),
      ui(std::make_unique<Ui_Form>()),
      translator(new QTranslator(this)),
      context_(std::move(context)),
      text_source_(std::make_unique<FontTextSource>()) {
    // This refers into context_, which is initialised before the body runs, so it stays valid for
    // the whole constructor.
    const QString& run_directory = context_.run_directory;
    // The font is chosen and registered before setupUi, but its problems are reported only after
    // setupUi, because status() writes into the form's status box. A file that Qt cannot load
    // leaves selected_font empty.
    const DefaultFont default_font = choose_default_font(run_directory);
    font_file = default_font.file;
    selected_font = application_font_families(font_file);
    font_path_cn = font_file;
    // A forward slash works as a separator on every platform Qt supports, Windows included.
    default_image_path = run_directory + QStringLiteral("/default_images.jpg");

    // nullopt compares unequal to "windows", so an unknown platform takes the slash branch; for
    // example, the home directory /home/me gives /home/me/.camera/config.json.
    if (get_os(context_.os_name) == QStringLiteral("windows")) {
        config_path = context_.home_directory + QStringLiteral("\\.camera");
        config_file = context_.home_directory + QStringLiteral("\\.camera\\config.json");
    } else {
        config_path = context_.home_directory + QStringLiteral("/.camera");
        config_file = context_.home_directory + QStringLiteral("/.camera/config.json");
    }

    // Builds every widget used below and by status(), so no line that touches ui may move above
    // it.
    ui->setupUi(this);
    ui->checkBox_show_text->setChecked(true);
    ui->textBrowser_status->setTextColor(status_line_colour());
    // setCurrentText selects "1280x720" only if a combo box lists it, otherwise the current item
    // stays. The handlers are connected later in init_ui, so these selections trigger none of
    // them.
    ui->comboBox_resolution->setCurrentText(QStringLiteral("1280x720"));
    ui->comboBox_dev_resolution->setCurrentText(QStringLiteral("1280x720"));

    report_default_font(default_font);
    // Runs last; a model that fails to load leaves the window working, because
    // open_segmentation_model catches the error itself.
    open_segmentation_model();
}

// Makes up to two reports: first that the preferred font was rejected in favour of the bundled
// one, then, if the chosen file still has a problem, that the countdown cannot start.
void MyWidget::report_default_font(const DefaultFont& font) {
    if (!font.rejected_preferred.isEmpty()) {
        status(
            QStringLiteral("首选字体无法使用，已改用自带字体：") + font.rejected_preferred +
                QStringLiteral("（") + font.rejected_reason + QStringLiteral("）"),
            QStringLiteral("The preferred font cannot be used; the bundled font serves instead: ") +
                font.rejected_preferred + QStringLiteral(" (") + font.rejected_reason +
                QStringLiteral(")"));
    }
    if (!font.problem.isEmpty()) {
        report_unusable_font(font.file, font.problem);
    }
}

void MyWidget::report_unusable_font(const QString& file, const QString& problem) {
    status(QStringLiteral("字体无法载入，无法开始计时：") + file + QStringLiteral("（") + problem +
               QStringLiteral("）"),
           QStringLiteral("The font cannot be loaded, so the countdown cannot start: ") + file +
               QStringLiteral(" (") + problem + QStringLiteral(")"));
}

void MyWidget::open_segmentation_model() {
    // The run directory, a slash and kModelFileName, whatever the platform.
    const QString path = context_.run_directory + QLatin1Char('/') + QLatin1String(kModelFileName);
    // Any std::exception from open(), ModelLoadError or otherwise, is caught below, so a missing
    // or bad model never aborts construction. open() throws before any of the four assignments, so
    // on failure none of them happens.
    try {
        sess = ModelSession::open(path);
        input_name = sess->input_name();
        label_name = sess->output_name();
        target_size = sess->target_size();
    } catch (const std::exception& e) {
        // No model can ship with Lumora: the window runs without background removal.
        ui->checkBox_remove_background->setEnabled(false);
        // A ModelLoadError's what() already names the file and the reason, so it is shown
        // unchanged.
        const QString reason = QString::fromUtf8(e.what());
        status(QStringLiteral("去背景不可用，人像分割模型无法载入：") + reason,
               QStringLiteral("Background removal is unavailable; the person segmentation model "
                              "could not be loaded: ") +
                   reason);
    }
}

MyWidget::~MyWidget() {
    // A running QThread must never be destroyed: stop every worker before the members go.
    stop_all_threads();
    let_go_of_abandoned_output();
}

// The form's three views, which the sizing helpers below measure.
QGraphicsView* MyWidget::graphics_view_1() const {
    return ui->graphicsView_1;
}
QGraphicsView* MyWidget::graphics_view_2() const {
    return ui->graphicsView_2;
}
QGraphicsView* MyWidget::graphics_view_dev() const {
    return ui->graphicsView_dev;
}

// The preview and output scenes both fit the output resolution, each within its own view's current
// size; the capture scene instead fits resolution_dev through fit_capture_scene_size.
QSizeF MyWidget::scene_preview_resize() const {
    return fit_scene_size(graphics_view_1()->size(), resolution);
}

QSizeF MyWidget::scene_output_resize() const {
    return fit_scene_size(graphics_view_2()->size(), resolution);
}

QSizeF MyWidget::scene_dev_resize() const {
    return fit_capture_scene_size(graphics_view_dev()->size(), resolution_dev);
}

// The scene rectangle starts at (0, 0), so scene coordinates run from zero to the fitted width and
// height.
void MyWidget::set_up_scene(QGraphicsScene* scene, QGraphicsView* view, QSizeF size) {
    scene->setSceneRect(0, 0, size.width(), size.height());
    view->setScene(scene);
}

// Sizes are taken from the widgets' current sizes at the time of the call. This must run only
// once, because each further call would connect every handler again and run each handler twice per
// signal.
void MyWidget::init_ui() {
    event_size = size();
    diagnostic_line(QStringLiteral("窗体大小: ") +
                    pair_text(event_size->width(), event_size->height()));

    scene_preview_size = scene_preview_resize();
    diagnostic_line(QStringLiteral("虚拟摄像头场景大小") +
                    pair_text(scene_preview_size->width(), scene_preview_size->height()));
    set_up_scene(scene_preview, graphics_view_1(), *scene_preview_size);

    scene_output_size = scene_output_resize();
    diagnostic_line(QStringLiteral("虚拟摄像头场景大小") +
                    pair_text(scene_output_size->width(), scene_output_size->height()));
    set_up_scene(scene_output, graphics_view_2(), *scene_output_size);

    // Depends on the preview scene size set just above, so it must stay after it.
    percentage = preview_percentage(*scene_preview_size, resolution);

    // Connected after the preview and output scenes are set, and before the capture scene and the
    // first device scan.
    connect_handlers();

    scene_dev_size = scene_dev_resize();
    diagnostic_line(QStringLiteral("视频采集设备场景大小: ") +
                    pair_text(scene_dev_size->width(), scene_dev_size->height()));
    set_up_scene(scene_dev, graphics_view_dev(), *scene_dev_size);

    // The scan button is disabled and drawn grey before get_video_devices_list starts the first
    // scan.
    ui->pushButton_get_dev_list->setEnabled(false);
    ui->pushButton_get_dev_list->setStyleSheet(QStringLiteral("color: gray;font-size: 15px"));
    get_video_devices_list();

    // The default image is shown last, once all three scenes have their views and sizes.
    default_image_show();
}

// Every widget signal is connected here, once, in the order of the window's wiring table; a
// handler that takes no argument reads its widget's state itself.
void MyWidget::connect_handlers() {
    Ui_Form& f = *ui;
    // Any of the three time boxes changing reruns the same get_time.
    connect(f.spinBox_hour, &QSpinBox::valueChanged, this, &MyWidget::get_time);
    connect(f.spinBox_minute, &QSpinBox::valueChanged, this, &MyWidget::get_time);
    connect(f.spinBox_second, &QSpinBox::valueChanged, this, &MyWidget::get_time);

    // Size buttons act on press and repeat while held: (button, handler, first repeat in ms).
    const auto size_button = [this](QPushButton* button, void (MyWidget::*handler)(),
                                    int delay_ms) {
        // pressed fires once on press and again at each auto-repeat. For example, with a 100 ms
        // delay and a 50 ms interval, holding the button for 300 ms calls the handler about six
        // times: on press and at roughly 100, 150, 200, 250 and 300 ms.
        connect(button, &QPushButton::pressed, this, handler);
        button->setAutoRepeat(true);
        button->setAutoRepeatInterval(50);
        button->setAutoRepeatDelay(delay_ms);
    };
    size_button(f.pushButton_time_text1, &MyWidget::time_text_increment, 100);
    size_button(f.pushButton_time_text2, &MyWidget::time_text_decrement, 100);

    connect(f.checkBox_auto, &QCheckBox::clicked, this, &MyWidget::check_box_auto_clicked);
    connect(f.checkBox_show_time, &QCheckBox::clicked, this, &MyWidget::checkbox_show_time_clicked);
    connect(f.checkBox_show_text, &QCheckBox::clicked, this, &MyWidget::checkbox_show_text_clicked);
    connect(f.lineEdit_final_text, &QLineEdit::textChanged, this, &MyWidget::get_final_text);
    connect(f.lineEdit_Countdown_text, &QLineEdit::textChanged, this, &MyWidget::get_text);
    connect(f.pushButton_explanation_refresh, &QPushButton::clicked, this, &MyWidget::refresh_text);
    // The explanation and merge buttons start repeating sooner than the time-text buttons: after
    // 60 ms instead of 100 ms.
    size_button(f.pushButton_explanation1, &MyWidget::explanation_increment, 60);
    size_button(f.pushButton_explanation2, &MyWidget::explanation_decrement, 60);
    connect(f.checkBox_merge, &QCheckBox::clicked, this, &MyWidget::check_box_merge_clicked);
    size_button(f.pushButton_merge1, &MyWidget::video_device_image_increment, 60);
    size_button(f.pushButton_merge2, &MyWidget::video_device_image_decrement, 60);
    connect(f.pushButton_path, &QPushButton::clicked, this, &MyWidget::select_image);
    connect(f.pushButton_start, &QPushButton::clicked, this,
            &MyWidget::onclick_push_button_start_clicked);
    connect(f.pushButton_stop, &QPushButton::clicked, this,
            &MyWidget::onclick_push_button_stop_clicked);
    connect(f.pushButton_close, &QPushButton::clicked, this,
            &MyWidget::onclick_push_button_close_clicked);
    connect(f.pushButton_resolution, &QPushButton::clicked, this,
            &MyWidget::onclick_resolution_change_clicked);
    connect(f.comboBox_resolution, &QComboBox::currentIndexChanged, this,
            &MyWidget::get_resolution);
    connect(f.checkBox_Stroke, &QCheckBox::clicked, this, &MyWidget::check_box_stroke_clicked);
    connect(f.pushButton_Stroke, &QPushButton::clicked, this, &MyWidget::select_stroke_color);
    connect(f.spinBox_Stroke, &QSpinBox::valueChanged, this, &MyWidget::enter_stroke_width);

    // The outline colour and width stay unavailable until the outline box is ticked.
    f.pushButton_Stroke->setEnabled(false);
    // Only their enabled state is set here; the outline box's handler decides when they become
    // available.
    f.spinBox_Stroke->setEnabled(false);

    connect(f.pushButton_font, &QPushButton::clicked, this, &MyWidget::open_font_dialog);
    connect(f.pushButton_starting_color, &QPushButton::clicked, this,
            &MyWidget::select_start_color);
    connect(f.pushButton_end_color, &QPushButton::clicked, this, &MyWidget::select_end_color);
    connect(f.listWidget_fonts, &QListWidget::itemClicked, this, &MyWidget::select_list_font);

    // The capture tab. The first scan is started by init_ui; its report is handled only once
    // the event loop runs, when every connection exists.
    connect(f.pushButton_get_dev_list, &QPushButton::clicked, this,
            &MyWidget::get_video_devices_list);
    connect(f.comboBox_dev, &QComboBox::currentIndexChanged, this, &MyWidget::set_video_device);
    connect(f.comboBox_dev_resolution, &QComboBox::currentIndexChanged, this,
            &MyWidget::get_video_device_resolution);
    connect(f.pushButton_start_dev, &QPushButton::clicked, this, &MyWidget::start_device);
    connect(f.pushButton_stop_dev, &QPushButton::clicked, this, &MyWidget::stop_device);
    connect(f.checkBox_remove_background, &QCheckBox::clicked, this, &MyWidget::remove_background);

    connect(f.pushButton_save_config, &QPushButton::clicked, this, &MyWidget::save_config);
    connect(f.pushButton_load_config, &QPushButton::clicked, this, &MyWidget::load_config);
    connect(f.pushButton_clear_config, &QPushButton::clicked, this, &MyWidget::clear_config);
    connect(f.pushButton_update, &QPushButton::clicked, this, &MyWidget::check_for_updates);
    connect(f.pushButton_vc_install, &QPushButton::clicked, this,
            &MyWidget::obs_virtual_camera_install);
    connect(f.pushButton_vc_uninstall, &QPushButton::clicked, this,
            &MyWidget::obs_virtual_camera_uninstall);
    connect(f.comboBox_language, &QComboBox::currentIndexChanged, this, &MyWidget::select_language);
}

// by_language reads language_qm at the time of the call; lines already appended stay in the
// language they were written in.
void MyWidget::status(const QString& chinese, const QString& english) {
    append_status_line(ui->textBrowser_status, by_language(language_qm, chinese, english));
}

// Appends a line that is already finished, with no choice of language.
void MyWidget::status(const QString& line) {
    append_status_line(ui->textBrowser_status, line);
}

void MyWidget::status_once(const QString& chinese, const QString& english) {
    const QString line = by_language(language_qm, chinese, english);
    // Compares with the status box's last block, so a report equal to the line shown last is
    // skipped; the same report appears again only after some other line has followed it.
    if (ui->textBrowser_status->document()->lastBlock().text() != line) {
        status(line);
    }
}

}  // namespace lumora
