#include <QApplication>
#include <exception>
#include <iostream>

#include "ui/my_widget.h"
#include "ui/start_up.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    try {
        const lumora::WindowContext context = lumora::WindowContext::from_environment();
        lumora::MyWidget widget(context);
        lumora::complete_and_show(widget, context.run_directory);
        return QApplication::exec();
    } catch (const std::exception& e) {
        // The window's destructor has already stopped any worker thread it started.
        std::cerr << "Lumora could not start: " << e.what() << std::endl;
        return 1;
    }
}
