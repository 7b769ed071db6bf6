/*
 * Checks ResponsiveDialog and run_instruction_dialog. The constructor's title and text must reach
 * the window title and a text box unchanged, with an empty label, a size grip and a 450x300 base
 * size. Both OK and Escape must end a modal exec, each with its own result code. Zero-delay timers
 * act on the dialog only once a modal event loop is running.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "ui/responsive_dialog.h"

using namespace lumora;

class TestResponsiveDialog : public QObject {
    Q_OBJECT

private slots:
    void shows_text_character_for_character() {
        // Angle brackets, an ampersand and a newline would be lost or changed if the text were
        // read as markup, so an exact plain-text match shows they were not.
        const QString text = "sudo modprobe v4l2loopback <devices=1> & more\nsecond line";
        ResponsiveDialog dialog("安装虚拟摄像头", "", text);
        QCOMPARE(dialog.windowTitle(), QString("安装虚拟摄像头"));
        auto* box = dialog.findChild<QTextEdit*>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->toPlainText(), text);
        QVERIFY(!box->isReadOnly());
        auto* label = dialog.findChild<QLabel*>();
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QString());
        QVERIFY(dialog.isSizeGripEnabled());
        QCOMPARE(dialog.baseSize(), QSize(450, 300));
        // Construction alone does not show the dialog; only exec does.
        QVERIFY(!dialog.isVisible());
    }

    void ok_and_escape_both_close_data() {
        QTest::addColumn<bool>("press_ok");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << true << int(QDialog::Accepted);
        QTest::newRow("escape") << false << int(QDialog::Rejected);
    }

    void ok_and_escape_both_close() {
        QFETCH(bool, press_ok);
        QFETCH(int, result);
        ResponsiveDialog dialog("卸载虚拟摄像头", "", "text");
        // A zero-delay timer fires only after exec has entered its event loop, so the click or key
        // press reaches a dialog that is already shown.
        QTimer::singleShot(0, &dialog, [&] {
            if (press_ok) {
                dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            } else {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
        });
        QCOMPARE(dialog.exec(), result);
    }

    void the_instruction_runner_shows_a_parentless_modal_dialog() {
        const QString text = "第一行\nsudo apt remove v4l2loopback-dkms";
        QString title;
        QString shown;
        bool parentless = false;
        bool modal = false;
        // run_instruction_dialog blocks in its own modal loop, so this timer runs inside it, finds
        // the dialog as the active modal widget and records its values before OK closes it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<ResponsiveDialog*>(QApplication::activeModalWidget());
            // With no modal dialog up, nothing is recorded, and the comparisons below fail.
            if (dialog == nullptr) {
                return;
            }
            title = dialog->windowTitle();
            shown = dialog->findChild<QTextEdit*>()->toPlainText();
            parentless = dialog->parentWidget() == nullptr;
            modal = dialog->isModal();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        // Should the dialog not be found, this closes it so the test ends and fails.
        QTimer::singleShot(10000, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        run_instruction_dialog("卸载虚拟摄像头", "", text);
        QCOMPARE(title, QString("卸载虚拟摄像头"));
        QCOMPARE(shown, text);
        QVERIFY(parentless);
        QVERIFY(modal);
    }
};

QTEST_MAIN(TestResponsiveDialog)
#include "tst_responsive_dialog.moc"
