// The text style of the second tab: the outline switch, width and colour, the gradient's start
// and end colours, the countdown font, and the two colour samples that show them.
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidgetItem>
#include <exception>

#include "core/color_text.h"
#include "core/drawimage.h"
#include "core/preview_text.h"
#include "core/program_files.h"
#include "platform/system_fonts.h"
#include "ui/font_registry.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"

namespace lumora {

namespace {
constexpr int kSampleFontSize = 22;
constexpr char16_t kSampleText[] = u"中文,English,1234567890";
}  // namespace

void MyWidget::check_box_stroke_clicked() {
    if (ui->checkBox_Stroke->isChecked()) {
        open_stroke = QStringLiteral("on");
        ui->pushButton_Stroke->setEnabled(true);
        ui->spinBox_Stroke->setEnabled(true);
    } else {
        open_stroke = QStringLiteral("off");
        ui->pushButton_Stroke->setEnabled(false);
        ui->spinBox_Stroke->setEnabled(false);
        stroke_width = 0;
        // Runs enter_stroke_width, which stores nothing now that the outline is off.
        ui->spinBox_Stroke->setValue(0);
        stroke_fill_color = Rgb{0, 0, 0};
        ui->pushButton_Stroke->setStyleSheet(stroke_button_style_sheet(stroke_fill_color));
    }
    diagnostic_line(QStringLiteral("描边：") + open_stroke);
}

void MyWidget::enter_stroke_width() {
    if (open_stroke != QLatin1String("on")) {
        return;
    }
    stroke_width = ui->spinBox_Stroke->value();
    diagnostic_line(QStringLiteral("描边宽度：%1").arg(stroke_width));
    show_font_and_color();
    show_images();
}

std::optional<Rgb> MyWidget::ask_color(std::optional<QColor>& last_returned) {
    const QColor chosen = context_.get_color ? context_.get_color() : QColor();
    last_returned = chosen;
    if (!chosen.isValid()) {
        return std::nullopt;
    }
    return Rgb{chosen.red(), chosen.green(), chosen.blue()};
}

void MyWidget::select_stroke_color() {
    if (open_stroke != QLatin1String("on")) {
        return;
    }
    std::optional<QColor> returned;
    const std::optional<Rgb> chosen = ask_color(returned);
    if (!chosen) {
        return;
    }
    stroke_fill_color = *chosen;
    ui->pushButton_Stroke->setStyleSheet(stroke_button_style_sheet(stroke_fill_color));
    diagnostic_line(QStringLiteral("描边颜色：") + color_triple_text(stroke_fill_color));
    show_font_and_color();
    show_images();
}

void MyWidget::select_start_color() {
    const std::optional<Rgb> chosen = ask_color(start_color);
    if (!chosen) {
        return;
    }
    start_color_array = *chosen;
    diagnostic_line(QStringLiteral("选择的颜色数组：") + color_triple_text(start_color_array));
    show_font_and_color();
    show_images();
}

void MyWidget::select_end_color() {
    const std::optional<Rgb> chosen = ask_color(end_color);
    if (!chosen) {
        return;
    }
    end_color_array = *chosen;
    diagnostic_line(QStringLiteral("选择的颜色数组：") + color_triple_text(end_color_array));
    // The preview draws in the start colour only.
    show_font_and_color();
}

void MyWidget::open_font_dialog() {
    const std::optional<QString> system_root =
        qEnvironmentVariableIsSet("SystemRoot")
            ? std::optional<QString>(qEnvironmentVariable("SystemRoot"))
            : std::nullopt;
    const std::optional<QStringList> paths = system_font_files(
        get_os(context_.os_name), system_root, context_.home_directory, context_.list_directory);
    // No folder listed (Linux, or a folder that cannot be read): the list keeps its items.
    if (!paths) {
        return;
    }
    ui->listWidget_fonts->clear();
    ui->listWidget_fonts->addItems(*paths);
}

void MyWidget::select_list_font(QListWidgetItem* item) {
    if (!item) {
        return;
    }
    const QString chosen = item->text();
    diagnostic_line(QStringLiteral("字体路径：") + chosen);
    // The output worker and the previews draw with our own renderer: a file it cannot open
    // would end the next output loop, and one without the countdown's glyphs would draw nothing,
    // so either is refused here with its reason and the font in use stays.
    if (const FontProblem problem = font_file_problem(chosen); !problem.empty()) {
        status(QStringLiteral("字体无法打开，仍使用原来的字体：") + chosen + QStringLiteral("（") +
                   problem.text(true) + QStringLiteral("）"),
               QStringLiteral("The font cannot be opened; the previous font stays in use: ") +
                   chosen + QStringLiteral(" (") + problem.text(false) + QStringLiteral(")"));
        return;
    }
    font_file = chosen;
    selected_font = application_font_families(font_file);
    show_font_and_color();
    show_images();
}

void MyWidget::set_sample_scene(QGraphicsView* view, const QPixmap& sample) {
    // The view does not own its scene: the old one is released once the new one is shown.
    QGraphicsScene* const old_scene = view->scene();
    auto* scene = new QGraphicsScene(view);
    if (!sample.isNull()) {
        scene->addItem(new QGraphicsPixmapItem(sample));
    }
    view->setScene(scene);
    delete old_scene;
}

void MyWidget::show_font_and_color() {
    const QString text = QString::fromUtf16(kSampleText);
    const auto sample = [&](const Rgb& fill) {
        return DrawImage(kSampleFontSize, QPointF(1.0, 1.0), font_file, text, fill,
                         stroke_fill_color, stroke_width, text_source_.get())
            .draw_image();
    };
    try {
        // Both are drawn before either view changes, so the two always show the same font.
        const QPixmap start_sample = sample(start_color_array);
        const QPixmap end_sample = sample(end_color_array);
        set_sample_scene(ui->graphicsView_text_1, start_sample);
        set_sample_scene(ui->graphicsView_text_2, end_sample);
    } catch (const std::exception& e) {
        // A font that cannot be drawn (a default font that no file serves, or one damaged past
        // the digits that a load checks) leaves the samples as they were.
        diagnostic_line(QStringLiteral("字体示例绘制失败：") + QString::fromUtf8(e.what()));
    }
}

}  // namespace lumora
