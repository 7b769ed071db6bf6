#pragma once

// A window for the preview benchmarks: offscreen, with no output worker, at `resolution`, with a
// plain background picture and the time and reminder texts that the previews draw.
#include <QDir>
#include <QGraphicsView>
#include <QPixmap>
#include <memory>

#include "core/scene_sizing.h"
#include "ui/my_widget.h"

inline std::unique_ptr<lumora::MyWidget> make_preview_window(QSize resolution) {
    lumora::WindowContext context;
    context.run_directory = QStringLiteral(LUMORA_PROGRAM_DIR);
    context.home_directory = QDir::tempPath();
    context.os_name = QStringLiteral("Linux");
    auto w = std::make_unique<lumora::MyWidget>(context);
    w->default_image_path = QStringLiteral("/nonexistent/default_images.jpg");  // no worker
    w->init_ui();
    w->resolution = resolution;
    w->scene_preview_size = lumora::fit_scene_size(w->graphics_view_1()->size(), resolution);
    w->percentage = lumora::preview_percentage(*w->scene_preview_size, resolution);
    QPixmap background(resolution);
    background.fill(Qt::darkCyan);
    w->pixmap = background;
    w->load_image();
    w->time_text = QStringLiteral("01:23:45");
    w->explanation = QStringLiteral("第二部分：产品演示 Demo");
    return w;
}
