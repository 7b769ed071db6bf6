// The first tab's countdown length, text handlers and overlay sizes and positions.
#include <QGraphicsView>
#include <QSignalSpy>
#include <QTest>

#include "core/scene_sizing.h"
#include "support/exact.h"
#include "ui/movablepixmapItem.h"
#include "ui/status_lines.h"
#include "window_fixture.h"

using namespace lumora;

namespace {

// Collects every MovablePixmapItem in the preview scene in ascending stacking order and returns
// the one at index, or nullptr when there are fewer. Index 0 is therefore the lowest draggable
// item, and a null result means the scene holds none.
MovablePixmapItem* text_item(MyWidget& w, int index) {
    QList<MovablePixmapItem*> found;
    for (QGraphicsItem* item : w.scene_preview->items(Qt::AscendingOrder)) {
        if (auto* movable = dynamic_cast<MovablePixmapItem*>(item)) {
            found << movable;
        }
    }
    return index < found.size() ? found[index] : nullptr;
}

}  // namespace

// Qt Test runs init before and cleanup after every test function, and again for each data row, so
// every case starts from a freshly built window.
class TestMyWidgetCountdown : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    // Reassigned by init and by the test that builds its own fixture; it is only used between
    // those calls and the next cleanup.
    MyWidget* w = nullptr;

private slots:
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->make_window();
    }

    // Dropping the fixture here means no window state carries over into the next case or row.
    void cleanup() { f.reset(); }

    // time1 is hours*3600 + minutes*60 + seconds. For the full row, 999*3600 + 999*60 + 999 =
    // 3596400 + 59940 + 999 = 3657339, and 3657339 splits into 1015 h, 3339 s, then 55 min and 39
    // s, giving "1015:55:39". The hour field is not limited to two digits, as the "100 hours" row
    // shows.
    void time_boxes_give_length_and_text_data() {
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("time1");
        QTest::addColumn<QString>("time_text");
        QTest::newRow("90 minutes") << 0 << 90 << 0 << qint64(5400) << "01:30:00";
        QTest::newRow("75 seconds") << 0 << 0 << 75 << qint64(75) << "00:01:15";
        QTest::newRow("100 hours") << 100 << 0 << 0 << qint64(360000) << "100:00:00";
        QTest::newRow("every box full") << 999 << 999 << 999 << qint64(3657339) << "1015:55:39";
    }

    // Each setValue fires that box's change handler, so after the third call time1 and time_text
    // reflect the sum of all three boxes. A minutes value of 90 stays in its box and is not
    // carried into the hour box.
    void time_boxes_give_length_and_text() {
        QFETCH(int, hours);
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        QFETCH(qint64, time1);
        QFETCH(QString, time_text);
        w->ui->spinBox_hour->setValue(hours);
        w->ui->spinBox_minute->setValue(minutes);
        w->ui->spinBox_second->setValue(seconds);
        QCOMPARE(w->time1, time1);
        QCOMPARE(w->time_text, time_text);
        // The boxes are not rewritten.
        QCOMPARE(w->ui->spinBox_minute->value(), minutes);
    }

    // Starting with a zero time turns the label red. QSpinBox emits valueChanged only on a real
    // change, so setting 0 over 0 leaves it red. Any nonzero entry turns it black, and going back
    // to 0 does not bring the red back.
    void red_mark_goes_only_with_a_time() {
        w->onclick_push_button_start_clicked();
        QCOMPARE(w->ui->label_Countdown->styleSheet(), QString("color: red"));
        w->ui->spinBox_second->setValue(0);  // unchanged value: nothing runs
        QCOMPARE(w->ui->label_Countdown->styleSheet(), QString("color: red"));
        w->ui->spinBox_second->setValue(5);
        QCOMPARE(w->ui->label_Countdown->styleSheet(), QString("color: black"));
        w->ui->spinBox_second->setValue(0);
        QCOMPARE(w->ui->label_Countdown->styleSheet(), QString("color: black"));
    }

    // set_time splits a second count into the three boxes, for example 3725 = 1*3600 + 2*60 + 5.
    // time1 is then read back from the boxes rather than copied from the argument.
    void set_time_fills_the_boxes_data() {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("time1");
        QTest::newRow("59") << qint64(59) << 0 << 0 << 59 << qint64(59);
        QTest::newRow("3600") << qint64(3600) << 1 << 0 << 0 << qint64(3600);
        QTest::newRow("3725") << qint64(3725) << 1 << 2 << 5 << qint64(3725);
        // 3600000 s is 1000 hours, but the hour box stops at 999, so time1 becomes 999*3600 =
        // 3596400 and not the value passed in.
        QTest::newRow("hour box full") << qint64(3600000) << 999 << 0 << 0 << qint64(3596400);
    }

    void set_time_fills_the_boxes() {
        QFETCH(qint64, remaining);
        QFETCH(int, hours);
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        QFETCH(qint64, time1);
        w->set_time(remaining);
        QCOMPARE(w->ui->spinBox_hour->value(), hours);
        QCOMPARE(w->ui->spinBox_minute->value(), minutes);
        QCOMPARE(w->ui->spinBox_second->value(), seconds);
        QCOMPARE(w->time1, time1);
    }

    // The untouched size keeps its starting value, 80 for the time text and 50 for the reminder.
    // Two up presses take 80 to 86 and one takes 50 to 53, so each up press adds 3. The down rows
    // press far more often than needed and expect the size to rest at 8, the lower bound.
    void size_buttons_step_on_press_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("time_size");
        QTest::addColumn<int>("explanation_size");
        QTest::newRow("time text up") << "pushButton_time_text1" << 2 << 86 << 50;
        QTest::newRow("time text down to 8") << "pushButton_time_text2" << 30 << 8 << 50;
        QTest::newRow("reminder up") << "pushButton_explanation1" << 1 << 80 << 53;
        QTest::newRow("reminder down to 8") << "pushButton_explanation2" << 20 << 80 << 8;
    }

    // Emitting pressed directly runs the connected slots with no mouse event. It works here
    // because the step is bound to pressed rather than clicked.
    void size_buttons_step_on_press() {
        QFETCH(QString, button);
        QFETCH(int, presses);
        QFETCH(int, time_size);
        QFETCH(int, explanation_size);
        auto* b = w->findChild<QPushButton*>(button);
        QVERIFY(b != nullptr);
        for (int i = 0; i < presses; ++i) {
            emit b->pressed();
        }
        QCOMPARE(w->time_text_font_size, time_size);
        QCOMPARE(w->explanation_font_size, explanation_size);
    }

    // The capture scale is compared bit for bit, so these checks pin the exact double that
    // repeated stepping produces, rounding included. The unchanged z values show that stepping the
    // capture scale does not rebuild the preview scene.
    void capture_size_buttons_step_without_redrawing() {
        auto* up = w->ui->pushButton_merge1;
        auto* down = w->ui->pushButton_merge2;
        const QList<qreal> before = z_values(w->scene_preview);
        for (int i = 0; i < 5; ++i) {
            emit up->pressed();
        }
        LUMORA_COMPARE_EXACT(w->video_device_image_size, 0.35000000000000003);
        // Resetting to 0.3 makes the downward result independent of the five upward steps above.
        w->video_device_image_size = 0.3;
        for (int i = 0; i < 40; ++i) {
            emit down->pressed();
        }
        LUMORA_COMPARE_EXACT(w->video_device_image_size, 0.019999999999999858);
        QCOMPARE(z_values(w->scene_preview), before);
    }

    // An enlarge button stops at the bound: the step that would pass it ends on it, and each
    // press there changes nothing and leaves one line, however often it comes.
    void enlarge_buttons_stop_at_the_bound_with_one_line_data() {
        // Each row starts just below 2560, so a single press crosses or reaches the bound. With a
        // step of 3, 2558 would become 2561 and is held at 2560, while 2557 lands on it exactly.
        // The font rows use whole starts because start is truncated to int for the font fields.
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("bound");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        // Both Chinese-language text rows expect the same line. Which line appears depends only on
        // language_qm.
        const QString text_line = QStringLiteral("文字已放大到上限（字号 2560），不能再放大");
        QTest::newRow("time text")
            << "pushButton_time_text1" << 2558.0 << 2560.0 << "chinese.qm" << text_line;
        QTest::newRow("reminder") << "pushButton_explanation1" << 2557.0 << 2560.0 << "chinese.qm"
                                  << text_line;
        QTest::newRow("reminder, English")
            << "pushButton_explanation1" << 2559.0 << 2560.0 << "english.qm"
            << "The text is at its largest size (font size 2560) and cannot grow further";
        QTest::newRow("capture picture")
            << "pushButton_merge1" << 2559.995 << 2560.0 << "chinese.qm"
            << "采集画面已放大到上限（2560 倍），不能再放大";
        QTest::newRow("capture picture, English")
            << "pushButton_merge1" << 2559.995 << 2560.0 << "english.qm"
            << "The capture picture is at its largest scale (2560 times) and cannot grow further";
    }
    void enlarge_buttons_stop_at_the_bound_with_one_line() {
        QFETCH(QString, button);
        QFETCH(double, start);
        QFETCH(double, bound);
        QFETCH(QString, language);
        QFETCH(QString, line);
        w->language_qm = language;
        // Reads whichever field the row's button changes. It returns double so the int font sizes
        // and the double capture scale compare against bound alike.
        const auto size = [&]() -> double {
            if (button == "pushButton_time_text1") {
                return w->time_text_font_size;
            }
            if (button == "pushButton_explanation1") {
                return w->explanation_font_size;
            }
            return w->video_device_image_size;
        };
        // Both font sizes and the capture scale are seeded together, so whichever button the row
        // uses starts at start.
        w->time_text_font_size = w->explanation_font_size = static_cast<int>(start);
        w->video_device_image_size = start;
        auto* b = w->findChild<QPushButton*>(button);
        QVERIFY(b != nullptr);
        const QString before = status_text(*w);

        // mouseClick sends a press and a release, so the pressed handler runs exactly once per
        // click.
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(size(), bound);
        QCOMPARE(status_text(*w), before);  // a press that enlarged says nothing

        // Three refused presses add only a single line, because a refusal is not written again
        // while its line is still the last one in the status box.
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
        QCOMPARE(size(), bound);
        QCOMPARE(status_text(*w), before + "\n" + line);

        // Another line between: the next refused press says it again, once.
        append_status_line(w->ui->textBrowser_status, QStringLiteral("other"));
        // Of these two refused clicks, the first adds the line again because "other" is now last,
        // and the second is suppressed.
        QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(status_text(*w), before + "\n" + line + "\nother\n" + line);
    }

    // The time-text buttons wait 100 ms before repeating and the other four wait 60 ms. All six
    // repeat every 50 ms after that, as checked below.
    void size_buttons_repeat_while_held_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("delay");
        QTest::newRow("time text up") << "pushButton_time_text1" << 100;
        QTest::newRow("time text down") << "pushButton_time_text2" << 100;
        QTest::newRow("reminder up") << "pushButton_explanation1" << 60;
        QTest::newRow("reminder down") << "pushButton_explanation2" << 60;
        QTest::newRow("capture up") << "pushButton_merge1" << 60;
        QTest::newRow("capture down") << "pushButton_merge2" << 60;
    }

    // Only the repeat settings on each button are checked; no hold is simulated.
    void size_buttons_repeat_while_held() {
        QFETCH(QString, button);
        QFETCH(int, delay);
        auto* b = w->findChild<QPushButton*>(button);
        QVERIFY(b->autoRepeat());
        QCOMPARE(b->autoRepeatDelay(), delay);
        QCOMPARE(b->autoRepeatInterval(), 50);
    }

    void show_switches_stay_exclusive_data() {
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<bool>("time_ticked_before");
        QTest::addColumn<QString>("time_status");
        QTest::addColumn<QString>("text_status");
        // The window starts with the text ticked and the clock not.
        QTest::newRow("tick the clock") << "checkBox_show_time" << false << "on"
                                        << "off";
        // Unticking either box ticks the other, so at any time exactly one of the two is ticked.
        QTest::newRow("untick the clock") << "checkBox_show_time" << true << "off"
                                          << "on";
        QTest::newRow("tick the text") << "checkBox_show_text" << true << "off"
                                       << "on";
        QTest::newRow("untick the text") << "checkBox_show_text" << false << "on"
                                         << "off";
    }

    // When the row needs the clock ticked first, one extra click gets there, which also unticks
    // the text. The named box is then clicked, and the stored status strings, the box states and
    // the worker's settings must all agree.
    void show_switches_stay_exclusive() {
        QFETCH(QString, clicked);
        QFETCH(bool, time_ticked_before);
        QFETCH(QString, time_status);
        QFETCH(QString, text_status);
        if (time_ticked_before) {
            w->ui->checkBox_show_time->click();
        }
        // The worker must exist here, because its settings are read to show that each switch
        // change is passed on to it.
        QVERIFY(w->virtual_cam != nullptr);
        w->findChild<QCheckBox*>(clicked)->click();
        QCOMPARE(w->checkbox_show_time_status, time_status);
        QCOMPARE(w->checkbox_show_text_status, text_status);
        QCOMPARE(w->ui->checkBox_show_time->isChecked(), time_status == "on");
        QCOMPARE(w->ui->checkBox_show_text->isChecked(), text_status == "on");
        const CameraStartSettings s = w->virtual_cam->settings();
        QCOMPARE(s.composition.checkbox_show_time_status, time_status);
        QCOMPARE(s.composition.checkbox_show_text_status, text_status);
    }

    // Assigning a new fixture destroys the one made by init, so this case runs on a window built
    // with no picture to start a worker from. Every handler that normally reaches the worker must
    // then change only the window.
    void without_an_output_worker_only_the_window_changes() {
        f = std::make_unique<WindowFixture>();
        f->run_directory = QDir::tempPath();  // no default picture: no worker is made
        w = f->make_window();
        QVERIFY(w->virtual_cam == nullptr);
        w->ui->checkBox_show_time->click();
        QCOMPARE(w->checkbox_show_time_status, QString("on"));
        w->ui->pushButton_explanation_refresh->click();
        // Forcing the running flag makes the stop button take its running-countdown path without a
        // worker.
        w->countdown_is_running = true;
        w->ui->pushButton_stop->click();
        w->ui->pushButton_close->click();
        w->stop_thread();
        QVERIFY(w->virtual_cam == nullptr);
        QCOMPARE(f->workers_made, 0);
    }

    // Only the exact empty string falls back to the stored default, while the box itself stays
    // empty. A whitespace-only text is kept as typed.
    void final_text_falls_back_when_emptied() {
        w->ui->lineEdit_final_text->setText(QString());
        QCOMPARE(w->final_text, QString("时间到"));
        QCOMPARE(w->ui->lineEdit_final_text->text(), QString());
        w->ui->lineEdit_final_text->setText("  ");
        QCOMPARE(w->final_text, QString("  "));
    }

    // The preview holds one item at z 800 and one at z 1000, and a reminder adds a second item at
    // 1000. Clearing the reminder through set_explanation also empties the box and removes that
    // item.
    void reminder_box_sets_the_reminder_and_the_preview() {
        w->ui->lineEdit_Countdown_text->setText("第二部分");
        QCOMPARE(w->explanation, std::optional<QString>("第二部分"));
        QCOMPARE(z_values(w->scene_preview), QList<qreal>({800, 1000, 1000}));
        w->set_explanation(std::nullopt);
        QCOMPARE(w->ui->lineEdit_Countdown_text->text(), QString());
        QCOMPARE(w->explanation, std::nullopt);
        QCOMPARE(z_values(w->scene_preview), QList<qreal>({800, 1000}));
    }

    // Typing into the reminder box and moving its handle change only the window: the worker still
    // has no reminder until refresh is clicked. The click then sends the text, font size and
    // position fraction together.
    void refresh_carries_the_reminder_to_the_worker() {
        w->ui->lineEdit_Countdown_text->setText("Q&A");
        w->explanation_font_size = 41;
        w->explanation_handle_position(QPointF(10, 20));
        const CameraStartSettings before = w->virtual_cam->settings();
        QCOMPARE(before.explanation, std::nullopt);
        w->ui->pushButton_explanation_refresh->click();
        const CameraStartSettings after = w->virtual_cam->settings();
        QCOMPARE(after.explanation, std::optional<QString>("Q&A"));
        QCOMPARE(after.composition.explanation_font_size, 41);
        QCOMPARE(after.composition.explanation_pos_percentage, w->explanation_pos_percentage);
    }

    // Turning auto sizing on disables and greys exactly the four text size buttons, while the
    // capture size button stays usable. Turning it off re-enables them with black text.
    void auto_sizing_locks_the_four_text_size_buttons() {
        w->ui->checkBox_auto->click();
        QCOMPARE(w->open_auto_scaling, QString("on"));
        for (QPushButton* b : {w->ui->pushButton_time_text1, w->ui->pushButton_time_text2,
                               w->ui->pushButton_explanation1, w->ui->pushButton_explanation2}) {
            QVERIFY(!b->isEnabled());
            QCOMPARE(b->styleSheet(), QString("color: gray;font-size: 15px"));
        }
        QVERIFY(w->ui->pushButton_merge1->isEnabled());
        w->ui->checkBox_auto->click();
        QCOMPARE(w->open_auto_scaling, QString("off"));
        QVERIFY(w->ui->pushButton_time_text1->isEnabled());
        QCOMPARE(w->ui->pushButton_time_text1->styleSheet(),
                 QString("color: black;font-size: 15px"));
    }

    // With auto sizing on, the preview holds no draggable item, so text_item returns null. The
    // stored sizes differ from the defaults 80 and 50, and the stored fraction still matches the
    // stored position under position_fraction.
    void auto_sizing_stores_the_renderer_layout() {
        w->ui->lineEdit_Countdown_text->setText("提醒");
        w->ui->checkBox_auto->click();
        // Two fixed text items over the background; the sizes and places are the renderer's.
        QCOMPARE(z_values(w->scene_preview), QList<qreal>({800, 1000, 1000}));
        QVERIFY(text_item(*w, 0) == nullptr);
        QVERIFY(w->time_text_font_size != 80);
        QVERIFY(w->explanation_font_size != 50);
        QCOMPARE(w->time_text_pos_percentage,
                 position_fraction(w->time_text_item_pos, *w->scene_preview_size));
        // Switching back draws draggable texts at the stored sizes and places.
        const QPointF kept = w->time_text_item_pos;
        w->ui->checkBox_auto->click();
        QCOMPARE(text_item(*w, 0)->pos(), kept);
    }

    // The window must be exposed so that real mouse events travel through the view to the item.
    void dragging_a_text_stores_its_position_and_fraction() {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->show_images();
        MovablePixmapItem* item = text_item(*w, 0);
        QVERIFY(item != nullptr);
        QGraphicsView* view = w->graphics_view_1();
        // Grab the text by an opaque pixel: the item's shape is its pixmap's mask.
        const QImage pixels = item->pixmap().toImage();
        // Scans row by row for the first fully opaque pixel. The outer loop stops as soon as one
        // is found, and its centre becomes the grab point.
        QPointF grip(-1, -1);
        for (int y = 0; y < pixels.height() && grip.x() < 0; ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                if (qAlpha(pixels.pixel(x, y)) == 255) {
                    grip = QPointF(x + 0.5, y + 0.5);
                    break;
                }
            }
        }
        QVERIFY(grip.x() >= 0);
        // Maps the item's position plus the grab offset into viewport coordinates, where the test
        // mouse events are delivered.
        const QPoint from = view->mapFromScene(item->pos() + grip);
        const QPoint to = from + QPoint(25, 10);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        // The drag is sent as two moves, so the item sees movement before it reaches the drop
        // point.
        QTest::mouseMove(view->viewport(), from + QPoint(5, 2));
        QTest::mouseMove(view->viewport(), to);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
        const QPointF dropped = item->pos();
        // The text must have moved away from (30, 120), and the window must store the new position
        // and its fraction of the scene size.
        QVERIFY(dropped != QPointF(30, 120));
        QCOMPARE(w->time_text_item_pos, dropped);
        QCOMPARE(w->time_text_pos_percentage, position_fraction(dropped, *w->scene_preview_size));
        // Redrawing the preview places the text at the stored position, so a drag survives the
        // next show_images.
        w->show_images();
        QCOMPARE(text_item(*w, 0)->pos(), dropped);
    }

    // Each handler divides the scene position by the scene size with no clamping. For example,
    // (-width/10, height*2) becomes (-0.1, 2.0), which lies outside the scene.
    void position_handlers_are_not_clamped() {
        const QSizeF s = *w->scene_preview_size;
        w->time_text_handle_position(QPointF(0, 0));
        QCOMPARE(w->time_text_pos_percentage, QPointF(0, 0));
        w->explanation_handle_position(QPointF(s.width() / 2, s.height() / 2));
        QCOMPARE(w->explanation_pos_percentage, QPointF(0.5, 0.5));
        w->video_device_handle_position(QPointF(-s.width() / 10, s.height() * 2));
        QCOMPARE(w->video_device_pos_percentage, QPointF(-0.1, 2.0));
        // Passing false must clear is_updating_video.
        w->video_device_updating_video(false);
        QVERIFY(!w->is_updating_video);
    }
};

// QTEST_MAIN supplies main, which runs every private slot of the class. The .moc include is needed
// because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMyWidgetCountdown)
#include "tst_my_widget_countdown.moc"
