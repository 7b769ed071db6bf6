#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace lumora {

struct WindowContext;

// Drives the shown main window by a script of steps, so that an end-to-end test of the built
// program uses its controls the way a user does (each step goes through the control's own
// signal and so through the window's wiring). The program reads the script from the
// environment variable LUMORA_TEST_STEPS; users never set it.
//
// Steps are separated by ';'. "NAME" clicks the button or check box with that object name.
// "NAME=VALUE" sets a spin box's value, a line edit's text or a combo box's current text, or
// clicks a button with VALUE as the answer of the file dialog that the click opens. Each step
// waits until its control exists and is enabled; a step that never can, stops the script there.
// GUI thread only.
class ScriptedSteps : public QObject {
    Q_OBJECT

public:
    explicit ScriptedSteps(const QString& script);

    // The steps of LUMORA_TEST_STEPS, or null when it is unset or empty.
    static std::unique_ptr<ScriptedSteps> from_environment();

    // Lets the steps answer the window's file dialog; call before the window is made.
    void prepare(WindowContext& context);
    // Runs the steps on `window`, one every few tens of milliseconds.
    void start(QWidget& window);

private:
    void next_step();

    QStringList steps_;
    int next_ = 0;
    QWidget* window_ = nullptr;
    QTimer timer_;
    std::shared_ptr<QString> dialog_answer_ = std::make_shared<QString>();
};

}  // namespace lumora
