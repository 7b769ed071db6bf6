#include <QApplication>
#include <exception>
#include <iostream>
#include <memory>

#include "ui/my_widget.h"
#include "ui/scripted_steps.h"
#include "ui/start_up.h"

int main(int argc, char* argv[]) {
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
        std::cerr << "Lumora could not start: " << e.what() << std::endl;
        return 1;
    }
}
