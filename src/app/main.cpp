#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Lumora 4.7: the frame compositor is being built; "
                           "the main window does not exist yet.\n";
    return 0;
}
