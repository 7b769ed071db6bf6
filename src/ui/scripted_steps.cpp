/*
 * Runs the test script one step per timer tick. The constructor splits the script on ';' and drops
 * empty steps. prepare wraps the file dialog so a button step can supply the dialog's answer, and
 * start begins the 50 ms timer. next_step retries the same step on every tick until its control
 * exists and is enabled.
 */
#include "ui/scripted_steps.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "ui/my_widget.h"
#include "ui/status_lines.h"

namespace lumora {

namespace {
constexpr int kStepIntervalMs = 50;
}

ScriptedSteps::ScriptedSteps(const QString& script)
    : steps_(script.split(u';', Qt::SkipEmptyParts)) {
    timer_.setInterval(kStepIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ScriptedSteps::next_step);
}

std::unique_ptr<ScriptedSteps> ScriptedSteps::from_environment() {
    const QString script = qEnvironmentVariable("LUMORA_TEST_STEPS");
    if (script.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<ScriptedSteps>(script);
}

void ScriptedSteps::prepare(WindowContext& context) {
    auto dialog = std::move(context.get_open_file_name);
    // The lambda holds its own shared_ptr to the answer. An empty answer falls back to the wrapped
    // dialog, or to an empty file name when there is none.
    context.get_open_file_name = [answer = dialog_answer_, dialog](
                                     QWidget* parent, const QString& caption,
                                     const QString& directory, const QString& filter) {
        if (!answer->isEmpty()) {
            return *answer;
        }
        return dialog ? dialog(parent, caption, directory, filter) : QString();
    };
}

void ScriptedSteps::start(QWidget& window) {
    window_ = &window;
    timer_.start();
}

void ScriptedSteps::next_step() {
    // After the last step the timer stops; a script made only of ';' has no steps and stops on the
    // first tick.
    if (next_ >= steps_.size()) {
        timer_.stop();
        return;
    }
    const QString step = steps_[next_];
    // The split is at the first '=', so "box=a=b" names the control "box" and gives it the value
    // "a=b".
    const qsizetype equals = step.indexOf(u'=');
    const QString name = equals < 0 ? step : step.left(equals);
    const QString value = equals < 0 ? QString() : step.mid(equals + 1);
    auto* control = window_->findChild<QWidget*>(name);
    if (control == nullptr || !control->isEnabled()) {
        return;  // not yet: the window may still be scanning or starting
    }
    diagnostic_line(QStringLiteral("测试步骤：") + step);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        *dialog_answer_ = value;
        button->click();
        dialog_answer_->clear();
    } else if (auto* spin_box = qobject_cast<QSpinBox*>(control)) {
        // toInt gives 0 for a value that is not a number.
        spin_box->setValue(value.toInt());
    } else if (auto* line_edit = qobject_cast<QLineEdit*>(control)) {
        line_edit->setText(value);
    } else if (auto* combo_box = qobject_cast<QComboBox*>(control)) {
        if (combo_box->findText(value) < 0) {
            return;  // the entry may come with a later report
        }
        combo_box->setCurrentText(value);
    }
    // The script advances only after a step has been carried out; every return above retries the
    // same step on the next tick.
    ++next_;
}

}  // namespace lumora
