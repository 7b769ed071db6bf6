// The countdown length, the text handlers and the overlay sizes and positions of the first tab.
// None of these composes a frame; the few that reach a running output worker replace its
// settings as one value.
#include <algorithm>
#include <limits>

#include "core/countdown.h"
#include "core/countdown_length.h"
#include "core/overlay_size_steps.h"
#include "core/scene_sizing.h"
#include "core/setting_bounds.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"
#include "workers/virtual_camera.h"

namespace lumora {

namespace {
// Style sheets for the four text size buttons, grey while they are disabled and black while they
// work; enable_text_size_buttons picks one.
constexpr char kGrayControl[] = "color: gray;font-size: 15px";
constexpr char kBlackControl[] = "color: black;font-size: 15px";
}  // namespace

// Reads all three boxes afresh on each call, so the total always matches what the boxes show, then
// rebuilds the countdown text and redraws the preview. The label is turned black only for a
// non-zero time; a zero leaves its style as it was.
void MyWidget::get_time() {
    const int hour = ui->spinBox_hour->value();
    const int minute = ui->spinBox_minute->value();
    const int second = ui->spinBox_second->value();
    time1 = total_seconds(hour, minute, second);
    diagnostic_line(QStringLiteral("小时：%1, 分：%2, 秒：%3").arg(hour).arg(minute).arg(second));
    diagnostic_line(QStringLiteral("时间：%1").arg(time1));
    time_text = text_time(time1);
    show_images();
    if (time1 != 0) {
        ui->label_Countdown->setStyleSheet(QStringLiteral("color: black"));
    }
}

// The boxes are set seconds first, then minutes, then hours. Each change runs get_time, which
// reads boxes not yet written with their old values, so only the last call sees the whole new
// time. A negative part goes in as 0, and one above the int range goes in as the int maximum,
// before the box's own range clamps it.
void MyWidget::set_time(qint64 remaining_time) {
    const HoursMinutesSeconds hms = split_seconds(remaining_time);
    // The boxes clamp to their range; each box that changes runs get_time.
    const auto clamp_to_box = [](qint64 v) {
        return static_cast<int>(std::clamp<qint64>(v, 0, std::numeric_limits<int>::max()));
    };
    ui->spinBox_second->setValue(clamp_to_box(hms.seconds));
    ui->spinBox_minute->setValue(clamp_to_box(hms.minutes));
    ui->spinBox_hour->setValue(clamp_to_box(hms.hours));
}

// Growing goes through enlarge_text, which reports the upper limit. Shrinking takes
// font_size_decrement's result as it is and reports nothing.
void MyWidget::time_text_increment() {
    enlarge_text(time_text_font_size);
}

void MyWidget::time_text_decrement() {
    time_text_font_size = font_size_decrement(time_text_font_size);
    show_images();
}

void MyWidget::explanation_increment() {
    enlarge_text(explanation_font_size);
}

void MyWidget::explanation_decrement() {
    explanation_font_size = font_size_decrement(explanation_font_size);
    show_images();
}

// Only the field changes and no redraw follows. At the upper limit the field keeps its value and
// status_once reports kMaxCaptureFactor.
void MyWidget::video_device_image_increment() {
    if (const std::optional<double> larger = capture_size_increment(video_device_image_size)) {
        video_device_image_size = *larger;
        return;
    }
    status_once(QStringLiteral("采集画面已放大到上限（%1 倍），不能再放大").arg(kMaxCaptureFactor),
                QStringLiteral("The capture picture is at its largest scale (%1 times) and cannot "
                               "grow further")
                    .arg(kMaxCaptureFactor));
}

// Takes the member by reference, so both texts share one limit check. When no larger size exists,
// the size stays and no redraw runs.
void MyWidget::enlarge_text(int& font_size) {
    if (const std::optional<int> larger = font_size_increment(font_size)) {
        font_size = *larger;
        show_images();
        return;
    }
    status_once(QStringLiteral("文字已放大到上限（字号 %1），不能再放大").arg(kMaxFontSize),
                QStringLiteral("The text is at its largest size (font size %1) and cannot grow "
                               "further")
                    .arg(kMaxFontSize));
}

void MyWidget::video_device_image_decrement() {
    video_device_image_size = capture_size_decrement(video_device_image_size);
}

// While auto scaling is on, the texts are not sized by hand, so the size buttons are disabled.
void MyWidget::check_box_auto_clicked() {
    const bool on = ui->checkBox_auto->isChecked();
    open_auto_scaling = on ? QStringLiteral("on") : QStringLiteral("off");
    enable_text_size_buttons(!on);
    show_images();
}

// The four text size buttons work only while the texts are sized by hand.
void MyWidget::enable_text_size_buttons(bool enabled) {
    for (QPushButton* button : {ui->pushButton_time_text1, ui->pushButton_time_text2,
                                ui->pushButton_explanation1, ui->pushButton_explanation2}) {
        button->setEnabled(enabled);
        button->setStyleSheet(QLatin1String(enabled ? kBlackControl : kGrayControl));
    }
}

// A ticked time box means the clock shows at time up.
void MyWidget::checkbox_show_time_clicked() {
    show_clock_at_time_up(ui->checkBox_show_time->isChecked());
}

// An unticked text box means the clock shows. For example, unticking the ticked text box gives
// clock true, and show_clock_at_time_up then ticks the time box.
void MyWidget::checkbox_show_text_clicked() {
    show_clock_at_time_up(!ui->checkBox_show_text->isChecked());
}

// Exactly one of the two boxes stays ticked. Ticking from code emits no click, so neither
// handler runs again.
void MyWidget::show_clock_at_time_up(bool clock) {
    checkbox_show_time_status = clock ? QStringLiteral("on") : QStringLiteral("off");
    checkbox_show_text_status = clock ? QStringLiteral("off") : QStringLiteral("on");
    ui->checkBox_show_time->setChecked(clock);
    ui->checkBox_show_text->setChecked(!clock);
    write_show_switches();
}

// The pair reaches the worker in one settings value, so no time-up frame sees both "off".
void MyWidget::write_show_switches() {
    // With no worker running, only the fields change.
    if (!virtual_cam) {
        return;
    }
    // The whole settings value is copied, edited and handed back in one call, so the worker never
    // holds half an update.
    CameraStartSettings s = virtual_cam->settings();
    s.composition.checkbox_show_time_status = checkbox_show_time_status;
    s.composition.checkbox_show_text_status = checkbox_show_text_status;
    virtual_cam->set_settings(s);
}

// An empty box falls back to a fixed default text. The preview is not redrawn.
void MyWidget::get_final_text(const QString& text) {
    final_text = text.isEmpty() ? QStringLiteral("时间到") : text;
}

// An empty box becomes nullopt, so an empty explanation and no explanation are stored alike.
void MyWidget::get_text(const QString& text) {
    explanation = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    show_images();
    diagnostic_line(QStringLiteral("文字说明：") + text);
}

// Sends the explanation together with its font size and position fraction, in the same
// copy-edit-set way as write_show_switches.
void MyWidget::refresh_text() {
    if (!virtual_cam) {
        return;
    }
    CameraStartSettings s = virtual_cam->settings();
    s.explanation = explanation;
    s.composition.explanation_font_size = explanation_font_size;
    s.composition.explanation_pos_percentage = explanation_pos_percentage;
    virtual_cam->set_settings(s);
}

// nullopt shows as an empty box.
void MyWidget::set_explanation(const std::optional<QString>& text) {
    ui->lineEdit_Countdown_text->setText(text.value_or(QString()));
}

// Dereferences scene_preview_size, so a preview size must already be set. The fraction is what
// reaches the output; the item position is what the preview uses.
void MyWidget::time_text_handle_position(QPointF last_position) {
    time_text_item_pos = last_position;
    time_text_pos_percentage = position_fraction(last_position, *scene_preview_size);
}

void MyWidget::explanation_handle_position(QPointF last_position) {
    explanation_item_pos = last_position;
    explanation_pos_percentage = position_fraction(last_position, *scene_preview_size);
}

void MyWidget::video_device_handle_position(QPointF last_position) {
    video_device_item_pos = last_position;
    video_device_pos_percentage = position_fraction(last_position, *scene_preview_size);
}

void MyWidget::video_device_updating_video(bool last_updating) {
    is_updating_video = last_updating;
}

}  // namespace lumora
