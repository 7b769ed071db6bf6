// The configuration file, on the user's command only: save the 29 settings, load them back into
// the fields and the widgets, or delete the file. The file's bytes and checks live in
// core/config_record; this side reads and writes the file and brings the window into line.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSaveFile>
#include <exception>
#include <optional>
#include <variant>

#include "core/color_text.h"
#include "core/config_record.h"
#include "core/picture_file.h"
#include "core/preview_text.h"
#include "core/program_files.h"
#include "platform/regular_file.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"

namespace lumora {

namespace {
const QString kOn = QStringLiteral("on");

// Writes all of `bytes`; false on failure, with the system's reason in file.errorString(). A
// write that the system cuts short is taken up again: only the next write reports why (a full
// disk, a file size limit), where Qt would otherwise report an unknown error.
bool write_whole(QSaveFile& file, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            return false;
        }
        written += n;
    }
    return true;
}
}  // namespace

ConfigRecord MyWidget::config_record() const {
    ConfigRecord r;
    r.image_path = image_path;
    r.start_color_array = start_color_array;
    r.end_color_array = end_color_array;
    r.num_colors = num_colors;
    r.stroke_fill_color = stroke_fill_color;
    r.open_stroke = open_stroke;
    r.stroke_width = stroke_width;
    r.time1 = time1;
    r.time_text = time_text;
    r.time_text_font_size = time_text_font_size;
    r.time_text_item_pos = time_text_item_pos;
    r.time_text_pos_percentage = time_text_pos_percentage;
    r.open_auto_scaling = open_auto_scaling;
    r.checkbox_show_time_status = checkbox_show_time_status;
    r.checkbox_show_text_status = checkbox_show_text_status;
    r.final_text = final_text;
    r.explanation = explanation;
    r.explanation_font_size = explanation_font_size;
    r.explanation_item_pos = explanation_item_pos;
    r.explanation_pos_percentage = explanation_pos_percentage;
    r.open_merge = open_merge;
    r.video_device_image_size = video_device_image_size;
    r.resolution = resolution;
    r.font_file = font_file;
    r.selected_font = selected_font;
    r.resolution_dev = resolution_dev;
    r.video_device_item_pos = video_device_item_pos;
    r.video_device_pos_percentage = video_device_pos_percentage;
    r.open_pphumanseg = open_pphumanseg;
    return r;
}

void MyWidget::apply_config_record(const ConfigRecord& r) {
    image_path = r.image_path;
    start_color_array = r.start_color_array;
    end_color_array = r.end_color_array;
    num_colors = r.num_colors;
    stroke_fill_color = r.stroke_fill_color;
    open_stroke = r.open_stroke;
    stroke_width = r.stroke_width;
    time1 = r.time1;
    time_text = r.time_text;
    time_text_font_size = r.time_text_font_size;
    time_text_item_pos = r.time_text_item_pos;
    time_text_pos_percentage = r.time_text_pos_percentage;
    open_auto_scaling = r.open_auto_scaling;
    checkbox_show_time_status = r.checkbox_show_time_status;
    checkbox_show_text_status = r.checkbox_show_text_status;
    final_text = r.final_text;
    explanation = r.explanation;
    explanation_font_size = r.explanation_font_size;
    explanation_item_pos = r.explanation_item_pos;
    explanation_pos_percentage = r.explanation_pos_percentage;
    open_merge = r.open_merge;
    video_device_image_size = r.video_device_image_size;
    resolution = r.resolution;
    font_file = r.font_file;
    selected_font = r.selected_font;
    resolution_dev = r.resolution_dev;
    video_device_item_pos = r.video_device_item_pos;
    video_device_pos_percentage = r.video_device_pos_percentage;
    open_pphumanseg = r.open_pphumanseg;
}

// The file is replaced as a whole: QSaveFile writes a temporary file beside it and renames it
// over the old one only once everything is written, so a crash or a full disk leaves the
// previous file as it was. The temporary file is written unbuffered: QSaveFile's commit() does
// not stop the rename when flushing a buffer fails, so every byte must have reached the system
// before commit() is called. QSaveFile follows a link and replaces what it leads to, so only a
// regular file is replaced: a link to a device would otherwise put a file in the device's place.
void MyWidget::save_config() {
    const auto fail = [this](const QString& chinese_reason, const QString& english_reason) {
        status(QStringLiteral("配置文件保存失败：") + config_file + QStringLiteral("（") +
                   chinese_reason + QStringLiteral("）"),
               QStringLiteral("Configuration file could not be saved: ") + config_file +
                   QStringLiteral(" (") + english_reason + QStringLiteral(")"));
    };
    try {
        const QByteArray bytes = config_file_bytes(config_record());
        if (const std::optional<FileRefusal> refused = not_a_regular_file_at(config_file)) {
            fail(refused->reason(true), refused->reason(false));
            return;
        }
        if (!QFileInfo::exists(config_path) && !QDir().mkpath(config_path)) {
            fail(QStringLiteral("无法创建目录 ") + config_path,
                 QStringLiteral("the directory cannot be created: ") + config_path);
            return;
        }
        QSaveFile file(config_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !write_whole(file, bytes) ||
            !file.commit()) {
            fail(file.errorString(), file.errorString());
            return;
        }
        status(QStringLiteral("配置文件保存成功：") + config_file,
               QStringLiteral("Configuration file saved successfully.：") + config_file);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
    }
}

// All or nothing: the file is read, every member checked and the font it names opened before
// the output stops or any field changes. A refused file leaves the window as it was, the output
// running. The picture it names is read first too, so that a pipe or a device there never holds
// the window; one that does not open is reported once the settings are in, as a picture chosen by
// hand would be, and the user can choose another.
void MyWidget::load_config() {
    try {
        const auto read = read_regular_file(config_file, kLargestConfigFileBytes);
        if (const auto* refused = std::get_if<FileRefusal>(&read)) {
            if (refused->kind == FileRefusal::Kind::missing) {
                status(QStringLiteral("没有配置文件：") + config_file,
                       QStringLiteral("There is no configuration file: ") + config_file);
            } else {
                refuse_config(refused->reason(true), refused->reason(false));
            }
            return;
        }
        const auto parsed =
            read_config_record(std::get<QByteArray>(read),
                               config_fallbacks(default_font_file(context_.run_directory)));
        if (const auto* fault = std::get_if<ConfigFault>(&parsed)) {
            refuse_config(*fault);
            return;
        }
        const ConfigRecord& record = std::get<ConfigRecord>(parsed);
        if (!loaded_font_opens(record)) {
            return;
        }
        const std::optional<PictureFile> picture = loaded_picture(record);

        // The output stops, and the next one made counts down at once (stopped before it is told
        // so, as on a change of resolution).
        stop_thread();
        write_default_image_play(QStringLiteral("off"));

        apply_config_record(record);
        show_loaded_config(picture);
        status(QStringLiteral("配置加载完成：") + config_file,
               QStringLiteral("Configuration loading completed: ") + config_file);
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        status(QStringLiteral("配置载入中断：") + config_file + QStringLiteral("（") + reason +
                   QStringLiteral("）"),
               QStringLiteral("Configuration loading stopped: ") + config_file +
                   QStringLiteral(" (") + reason + QStringLiteral(")"));
    }
}

// The font must serve for the countdown, as Start demands: a load that would leave the output
// without one is refused whole, naming the member, the file and the reason.
bool MyWidget::loaded_font_opens(const ConfigRecord& record) {
    const FontProblem font = font_file_problem(record.font_file);
    if (font.empty()) {
        return true;
    }
    refuse_config(QStringLiteral("成员 font_file 的字体无法打开：") + record.font_file +
                      QStringLiteral("，") + font.text(true),
                  QStringLiteral("member font_file: the font cannot be opened: ") +
                      record.font_file + QStringLiteral(", ") + font.text(false));
    return false;
}

std::optional<PictureFile> MyWidget::loaded_picture(const ConfigRecord& record) {
    if (!record.image_path || record.image_path->isEmpty()) {
        return std::nullopt;  // null or empty: the picture in use stays
    }
    return read_picture_file(*record.image_path);
}

// Brings every widget into line with the loaded fields, in this order: the show switches, the
// picture mark, the time, the final text, the reminder, the output resolution, the font list,
// the colour samples, the outline, merging, the capture frame size, background removal and last
// the picture (already read, when the file names one). Each widget whose value changes runs its
// own handler, which stores the value just loaded; a new output resolution restarts the output
// on the default picture.
void MyWidget::show_loaded_config(const std::optional<PictureFile>& picture) {
    Ui_Form& f = *ui;
    f.checkBox_auto->setChecked(open_auto_scaling == kOn);
    enable_text_size_buttons(open_auto_scaling != kOn);

    // The two end-of-countdown boxes, first by the clock switch, then by the text switch; the
    // two fields keep the loaded values.
    f.checkBox_show_time->setChecked(checkbox_show_time_status == kOn);
    f.checkBox_show_text->setChecked(checkbox_show_time_status != kOn);
    f.checkBox_show_text->setChecked(checkbox_show_text_status == kOn);
    f.checkBox_show_time->setChecked(checkbox_show_text_status != kOn);

    if (image_path) {
        f.pushButton_path->setStyleSheet(QStringLiteral("color: black"));
    }

    // Every box is written, a time of 0 and an empty text included, so that no box keeps a
    // value that the fields no longer hold.
    set_time(time1);
    report_cut_text(QStringLiteral("final_text"), final_text, *f.lineEdit_final_text);
    if (f.lineEdit_final_text->text() == final_text) {
        get_final_text(final_text);
    } else {
        f.lineEdit_final_text->setText(final_text);
    }
    if (explanation && explanation->isEmpty()) {
        explanation.reset();
    }
    report_cut_text(QStringLiteral("explanation"), explanation.value_or(QString()),
                    *f.lineEdit_Countdown_text);
    set_explanation(explanation);

    select_virtual_camera_resolution(resolution);
    open_font_dialog();
    show_font_and_color();

    const bool stroke = open_stroke == kOn;
    f.pushButton_Stroke->setEnabled(stroke);
    f.spinBox_Stroke->setEnabled(stroke);
    f.checkBox_Stroke->setChecked(stroke);
    f.spinBox_Stroke->setValue(stroke_width);
    f.pushButton_Stroke->setStyleSheet(stroke_button_style_sheet(stroke_fill_color));
    if (stroke) {
        diagnostic_line(QStringLiteral("描边宽度：%1").arg(stroke_width));
        diagnostic_line(QStringLiteral("描边颜色：") + color_triple_text(stroke_fill_color));
    }

    f.checkBox_merge->setChecked(open_merge == kOn);
    if (open_merge == kOn) {
        show_merge();
    }
    select_video_resolution(resolution_dev);
    f.checkBox_remove_background->setChecked(open_pphumanseg == kOn);

    if (picture) {
        diagnostic_line(QStringLiteral("图像路径：") + image_path.value_or(QString()));
        if (picture->image.isNull()) {
            // The picture in use stays, so that a later change of frame size scales the picture
            // the output still shows; the file's path stays too, so a save does not lose it.
            report_picture_refused(QDir::toNativeSeparators(image_path.value_or(QString())),
                                   *picture);
        } else {
            pixmap = QPixmap::fromImage(picture->image);
            load_image();
        }
    }
    if (!picture || picture->image.isNull()) {
        // Without a picture reloaded, the preview is redrawn here, and the texts' output
        // positions are taken from their preview positions as a picture load takes them: the
        // file's own fractions may not match (absent members fall back to (0, 0)), and the output
        // would then show the texts elsewhere than the preview does.
        time_text_handle_position(time_text_item_pos);
        explanation_handle_position(explanation_item_pos);
        show_images();
    }
}

void MyWidget::report_cut_text(const QString& member, const QString& text, const QLineEdit& box) {
    const int limit = box.maxLength();
    if (text.size() <= limit) {
        return;
    }
    status(QStringLiteral("配置中的 %1 超过输入框的 %2 个字符，已被截断；现在保存会丢失多出的部分")
               .arg(member)
               .arg(limit),
           QStringLiteral("The setting %1 is longer than its box's %2 characters and was cut; "
                          "saving now would lose the rest")
               .arg(member)
               .arg(limit));
}

void MyWidget::refuse_config(const QString& chinese_reason, const QString& english_reason) {
    status(QStringLiteral("配置文件无法载入，设置未改变：") + config_file + QStringLiteral("（") +
               chinese_reason + QStringLiteral("）"),
           QStringLiteral("Configuration file not loaded, nothing changed: ") + config_file +
               QStringLiteral(" (") + english_reason + QStringLiteral(")"));
}

void MyWidget::refuse_config(const ConfigFault& fault) {
    const QString& m = fault.member;
    switch (fault.kind) {
        case ConfigFault::Kind::NotJson:
            refuse_config(QStringLiteral("不是 JSON 文本"), QStringLiteral("not JSON text"));
            break;
        case ConfigFault::Kind::NotObject:
            refuse_config(QStringLiteral("顶层不是对象"),
                          QStringLiteral("the top level is not an object"));
            break;
        case ConfigFault::Kind::WrongType:
            refuse_config(QStringLiteral("成员 ") + m + QStringLiteral(" 的类型不对"),
                          QStringLiteral("member ") + m + QStringLiteral(" has the wrong type"));
            break;
        case ConfigFault::Kind::OutOfRange:
            refuse_config(QStringLiteral("成员 ") + m + QStringLiteral(" 的值超出范围"),
                          QStringLiteral("member ") + m + QStringLiteral(" is out of range"));
            break;
        case ConfigFault::Kind::NumberOutOfRange:
            refuse_config(
                QStringLiteral("成员 ") + m + QStringLiteral(" 的数值超出范围"),
                QStringLiteral("member ") + m + QStringLiteral(": the number is out of range"));
            break;
    }
}

void MyWidget::clear_config() {
    if (!QFileInfo::exists(config_file)) {
        return;
    }
    QFile file(config_file);
    if (!file.remove()) {
        status(QStringLiteral("配置文件无法删除：") + config_file + QStringLiteral("（") +
                   file.errorString() + QStringLiteral("）"),
               QStringLiteral("The configuration file cannot be deleted: ") + config_file +
                   QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
        return;
    }
    ui->textBrowser_status->setOpenExternalLinks(false);
    status(QStringLiteral("配置文件已经删除：") + config_file,
           QStringLiteral("The configuration file has been deleted: ") + config_file);
}

}  // namespace lumora
