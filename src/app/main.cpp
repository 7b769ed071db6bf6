#include <QApplication>
#include <exception>
#include <memory>

#include "platform/text_output.h"
#include "platform/virtual_camera_output.h"
#include "ui/my_widget.h"
#include "ui/scripted_steps.h"
#include "ui/start_up.h"

int main(int argc, char* argv[]) {
    lumora::open_closed_standard_descriptors();
    lumora::ignore_write_signals();
    // Decided before Qt starts, since Qt writes warnings while it does.
    lumora::route_text(lumora::text_descriptors_for_stream(lumora::virtual_camera_file()));
    QApplication app(argc, argv);
    try {
        lumora::WindowContext context = lumora::WindowContext::from_environment();
        // End-to-end tests drive the built program through its controls; users set nothing.
        const std::unique_ptr<lumora::ScriptedSteps> steps =
            lumora::ScriptedSteps::from_environment();
        if (steps) {
            steps->prepare(context);
        }
        lumora::MyWidget widget(context);
        lumora::complete_and_show(widget, context.run_directory);
        if (steps) {
            steps->start(widget);
        }
        return QApplication::exec();
    } catch (const std::exception& e) {
        // The window's destructor has already stopped any worker thread it started.
        lumora::write_message_line(QStringLiteral("Lumora could not start: ") +
                                   QString::fromUtf8(e.what()));
        return 1;
    }
}
