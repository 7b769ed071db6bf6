// The second tab's text style: outline switch, width and colour, the gradient colours, the font
// list and the chosen font, and the two colour samples.
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsPixmapItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QListWidget>
#include <QPointer>

#include "core/text_image.h"
#include "support/refused_paths.h"
#include "support/test_font.h"
#include "window_fixture.h"

using namespace lumora;

namespace {

// The shipped font is the source for every copy made by font_copy below.
const QString kFontSource = QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc");

// The sample a colour view shows: its scene's one pixmap item, as an RGBA image. Null when the
// view shows no scene or the scene holds anything but one pixmap item.
QImage sample_of(QGraphicsView* view) {
    if (view->scene() == nullptr || view->scene()->items().size() != 1) {
        return {};
    }
    auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(view->scene()->items().first());
    // Converting to RGBA8888 gives every sample the same pixel format before pixelColor
    // comparisons.
    return item ? item->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888) : QImage();
}

// Whether some fully opaque pixel of the image has exactly this colour.
bool has_opaque(const QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // QColor equality also compares alpha, so only pixels at the colour's own alpha match,
            // which is 255 for a colour built from three components.
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

// Whether every pixel that shows anything has this colour (so nothing else, no outline, shows).
bool only_colour(const QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only RGB is compared, so a faint anti-aliased edge of the fill colour passes, while
            // any visible pixel of another colour, such as an outline, fails.
            if (c.alpha() > 0 && c.rgb() != colour.rgb()) {
                return false;
            }
        }
    }
    return true;
}

// Counts every scene parented under the view, including scenes no longer shown. An old scene that
// was detached but never deleted would therefore raise the count.
int scenes_under(QGraphicsView* view) {
    return static_cast<int>(view->findChildren<QGraphicsScene*>().size());
}

}  // namespace

class TestMyWidgetAppearance : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    // One directory serves every test function of this object, so files written by earlier tests
    // are still present.
    QTemporaryDir files;

    // A rebuild of the preview clears its scene and so destroys this marker.
    static QPointer<QGraphicsTextItem> mark_preview(MyWidget* w) {
        // The QPointer becomes null once the preview scene deletes the text item, which shows that
        // the preview was rebuilt.
        return w->scene_preview->addText(QStringLiteral("marker"));
    }

    static void tick_outline(MyWidget* w) {
        w->ui->checkBox_Stroke->click();
        // The outline switch is stored as the string "on" or "off".
        QCOMPARE(w->open_stroke, QString("on"));
    }

    // A copy of the shipped font under a path of this test's own.
    QString font_copy(const QString& name) {
        const QString path = files.filePath(name);
        // QFile::copy does not overwrite an existing file, so a copy left by an earlier test
        // function is removed first.
        QFile::remove(path);
        // Returns an empty string when the copy fails, and callers check for that.
        return QFile::copy(kFontSource, path) ? path : QString();
    }

    static void click_font(MyWidget* w, const QString& path) {
        auto* item = new QListWidgetItem(path, w->ui->listWidget_fonts);
        // Emits the list's itemClicked signal directly with a freshly added item instead of
        // simulating a mouse click on the list.
        emit w->ui->listWidget_fonts->itemClicked(item);
    }

private slots:
    void init() {
        // Each test function gets a fresh window fixture. The shared temporary directory must
        // still be valid.
        f = std::make_unique<WindowFixture>();
        QVERIFY(files.isValid());
    }
    void cleanup() {
        f.reset();
        // Some tests set SystemRoot, and the environment is process-wide, so it is cleared so that
        // it cannot reach the next test.
        qunsetenv("SystemRoot");
    }

    void samples_stay_empty_until_a_change_then_show_both_colours() {
        MyWidget* w = f->make_window();
        // Before any style change, neither sample view has a scene.
        QVERIFY(w->ui->graphicsView_text_1->scene() == nullptr);
        QVERIFY(w->ui->graphicsView_text_2->scene() == nullptr);

        w->show_font_and_color();

        const QImage start = sample_of(w->ui->graphicsView_text_1);
        const QImage end = sample_of(w->ui->graphicsView_text_2);
        QVERIFY(!start.isNull());
        // The default start colour is blue, 0,0,255, and the default end colour is red, 255,0,0.
        // Both samples are drawn with the same box size.
        QCOMPARE(end.size(), start.size());
        QVERIFY(has_opaque(start, QColor(0, 0, 255)));
        QVERIFY(has_opaque(end, QColor(255, 0, 0)));
        // No outline at width 0: every visible pixel is the fill colour.
        QVERIFY(only_colour(start, QColor(0, 0, 255)));
        QVERIFY(only_colour(end, QColor(255, 0, 0)));
    }

    void a_width_of_3_outlines_both_samples() {
        MyWidget* w = f->make_window();
        w->show_font_and_color();
        // The size is taken before the outline is switched on, so it can be compared with the
        // outlined samples below.
        const QSize plain = sample_of(w->ui->graphicsView_text_1).size();
        tick_outline(w);
        // Width 3 with the default outline colour, black, adds black pixels to both samples, while
        // their fill colours still show.
        w->ui->spinBox_Stroke->setValue(3);

        QCOMPARE(w->stroke_width, 3);
        for (QGraphicsView* view : {w->ui->graphicsView_text_1, w->ui->graphicsView_text_2}) {
            const QImage sample = sample_of(view);
            QVERIFY(has_opaque(sample, QColor(0, 0, 0)));
            QCOMPARE(sample.size(), plain);  // the box is measured without the outline
        }
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_1), QColor(0, 0, 255)));
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_2), QColor(255, 0, 0)));
    }

    void each_redraw_replaces_the_scenes() {
        MyWidget* w = f->make_window();
        w->show_font_and_color();
        // QPointer lets the test see whether the first scenes were deleted by later redraws.
        QPointer<QGraphicsScene> first = w->ui->graphicsView_text_1->scene();
        QPointer<QGraphicsScene> second = w->ui->graphicsView_text_2->scene();
        w->show_font_and_color();
        w->show_font_and_color();
        QVERIFY(first.isNull());
        QVERIFY(second.isNull());
        for (QGraphicsView* view : {w->ui->graphicsView_text_1, w->ui->graphicsView_text_2}) {
            // After three redraws each view owns exactly one scene holding one item, so replaced
            // scenes are deleted rather than left to pile up.
            QCOMPARE(scenes_under(view), 1);
            QCOMPARE(view->scene()->items().size(), 1);
        }
    }

    void the_outline_colour_styles_its_button_and_redraws() {
        MyWidget* w = f->make_window();
        tick_outline(w);
        w->ui->spinBox_Stroke->setValue(2);
        const QPointer<QGraphicsTextItem> marker = mark_preview(w);
        // The fixture's colour dialog answers with the queued colours. With nothing queued it
        // counts as cancelled, which the cancelled-dialog test relies on.
        f->color_answers << QColor(0, 255, 0);

        w->ui->pushButton_Stroke->click();

        QCOMPARE(w->stroke_fill_color, (Rgb{0, 255, 0}));
        // The button shows the chosen colour as lowercase hex text in its style sheet.
        QCOMPARE(w->ui->pushButton_Stroke->styleSheet(), QString("font-size: 16px;color: #00ff00"));
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_1), QColor(0, 255, 0)));
        // Changing the outline colour rebuilds the preview as well as the samples.
        QVERIFY(marker.isNull());
    }

    void unticking_resets_the_outline_but_redraws_nothing() {
        MyWidget* w = f->make_window();
        tick_outline(w);
        w->ui->spinBox_Stroke->setValue(7);
        f->color_answers << QColor(255, 0, 0);
        w->ui->pushButton_Stroke->click();
        QGraphicsScene* sample_scene = w->ui->graphicsView_text_1->scene();
        const QPointer<QGraphicsTextItem> marker = mark_preview(w);

        // Unticking the outline resets the width to 0 and the colour to black, and disables both
        // outline controls.
        w->ui->checkBox_Stroke->click();

        QCOMPARE(w->open_stroke, QString("off"));
        QCOMPARE(w->ui->spinBox_Stroke->value(), 0);
        QCOMPARE(w->stroke_width, 0);
        QCOMPARE(w->stroke_fill_color, (Rgb{0, 0, 0}));
        QCOMPARE(w->ui->pushButton_Stroke->styleSheet(), QString("font-size: 16px;color: #000000"));
        QVERIFY(!w->ui->pushButton_Stroke->isEnabled());
        QVERIFY(!w->ui->spinBox_Stroke->isEnabled());
        // The samples and the preview keep the red outline until their next redraw.
        QCOMPARE(w->ui->graphicsView_text_1->scene(), sample_scene);
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_1), QColor(255, 0, 0)));
        QVERIFY(!marker.isNull());

        // Ticking again keeps width 0 and black, and redraws nothing either.
        w->ui->checkBox_Stroke->click();
        QCOMPARE(w->stroke_width, 0);
        QCOMPARE(w->stroke_fill_color, (Rgb{0, 0, 0}));
        QVERIFY(w->ui->pushButton_Stroke->isEnabled());
        QVERIFY(w->ui->spinBox_Stroke->isEnabled());
        QCOMPARE(w->ui->graphicsView_text_1->scene(), sample_scene);
    }

    void the_outline_controls_store_nothing_while_the_outline_is_off() {
        MyWidget* w = f->make_window();
        QVERIFY(!w->ui->pushButton_Stroke->isEnabled());
        QVERIFY(!w->ui->spinBox_Stroke->isEnabled());
        // The value is set while the outline is off, yet stroke_width stays 0. The direct call to
        // select_stroke_color opens no dialog and draws no sample.
        w->ui->spinBox_Stroke->setValue(5);
        w->select_stroke_color();
        QCOMPARE(w->stroke_width, 0);
        QCOMPARE(f->color_dialogs_shown, 0);
        QVERIFY(w->ui->graphicsView_text_1->scene() == nullptr);
    }

    void a_typed_width_is_stored_keystroke_by_keystroke() {
        MyWidget* w = f->make_window();
        tick_outline(w);
        QSpinBox* box = w->ui->spinBox_Stroke;
        // Selecting the text first makes the first key replace it. Each keystroke is then stored
        // at once: "1" gives 1, and "2" after it gives 12.
        box->selectAll();
        QTest::keyClick(box, Qt::Key_1);
        QCOMPARE(w->stroke_width, 1);
        QTest::keyClick(box, Qt::Key_2);
        QCOMPARE(w->stroke_width, 12);
        // Typing a width also redraws the samples.
        QVERIFY(!sample_of(w->ui->graphicsView_text_1).isNull());
    }

    void the_start_colour_redraws_samples_and_preview_the_end_colour_samples_only() {
        MyWidget* w = f->make_window();
        const QPointer<QGraphicsTextItem> marker = mark_preview(w);
        f->color_answers << QColor(10, 200, 30);
        // The end colour redraws both samples, with the start sample still blue, but it leaves the
        // preview marker alive.
        w->ui->pushButton_end_color->click();
        QCOMPARE(w->end_color_array, (Rgb{10, 200, 30}));
        // The end colour is also kept as an optional QColor beside its RGB array.
        QCOMPARE(w->end_color, std::optional<QColor>(QColor(10, 200, 30)));
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_2), QColor(10, 200, 30)));
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_1), QColor(0, 0, 255)));
        QVERIFY(!marker.isNull());

        f->color_answers << QColor(200, 100, 0);
        // The start colour, unlike the end colour, also rebuilds the preview, which deletes the
        // marker.
        w->ui->pushButton_starting_color->click();
        QCOMPARE(w->start_color_array, (Rgb{200, 100, 0}));
        QVERIFY(has_opaque(sample_of(w->ui->graphicsView_text_1), QColor(200, 100, 0)));
        QVERIFY(marker.isNull());
    }

    void a_cancelled_colour_dialog_changes_nothing_data() {
        QTest::addColumn<QString>("button");
        // Rows name the buttons by object name, which findChild looks up below.
        QTest::newRow("outline") << "pushButton_Stroke";
        QTest::newRow("start") << "pushButton_starting_color";
        QTest::newRow("end") << "pushButton_end_color";
    }

    void a_cancelled_colour_dialog_changes_nothing() {
        QFETCH(QString, button);
        MyWidget* w = f->make_window();
        tick_outline(w);
        // The hand-set style sheet and colour agree, because 0x12, 0x34 and 0x56 are 18, 52 and
        // 86. After a cancel, both must be left exactly as they were.
        w->ui->pushButton_Stroke->setStyleSheet("font-size: 16px;color: #123456");
        w->stroke_fill_color = Rgb{18, 52, 86};
        const QPointer<QGraphicsTextItem> marker = mark_preview(w);

        w->findChild<QPushButton*>(button)->click();

        // The dialog opened once. Its cancellation left every colour and style unchanged and drew
        // no sample.
        QCOMPARE(f->color_dialogs_shown, 1);
        QCOMPARE(w->stroke_fill_color, (Rgb{18, 52, 86}));
        QCOMPARE(w->start_color_array, (Rgb{0, 0, 255}));
        QCOMPARE(w->end_color_array, (Rgb{255, 0, 0}));
        QCOMPARE(w->ui->pushButton_Stroke->styleSheet(), QString("font-size: 16px;color: #123456"));
        QVERIFY(w->ui->graphicsView_text_1->scene() == nullptr);
        QVERIFY(w->ui->graphicsView_text_2->scene() == nullptr);
        QVERIFY(!marker.isNull());
    }

    void windows_fills_the_list_from_the_system_font_folder() {
        f->os_name = "Windows";
        qputenv("SystemRoot", "C:\\Windows");
        // The fake listing answers only for SystemRoot followed by \fonts, and any other folder
        // yields no listing.
        f->list_directory = [](const QString& directory) -> std::optional<QList<DirectoryEntry>> {
            if (directory != "C:\\Windows\\fonts") {
                return std::nullopt;
            }
            // Of these entries, only arial.ttf and ARIALBD.TTF reach the list. The .ttc and .fon
            // files are left out, and so is x.ttf, whose flag is false.
            return QList<DirectoryEntry>{{"arial.ttf", true},
                                         {"cambria.ttc", true},
                                         {"symbol.fon", true},
                                         {"x.ttf", false},
                                         {"ARIALBD.TTF", true}};
        };
        MyWidget* w = f->make_window();
        w->ui->pushButton_font->click();
        // A second click leaves each font listed once, so refilling replaces the list rather than
        // adding to it.
        w->ui->pushButton_font->click();
        QStringList shown;
        for (int i = 0; i < w->ui->listWidget_fonts->count(); ++i) {
            shown << w->ui->listWidget_fonts->item(i)->text();
        }
        QCOMPARE(shown,
                 QStringList({"C:\\Windows\\fonts\\arial.ttf", "C:\\Windows\\fonts\\ARIALBD.TTF"}));
        // Filling the list selects no entry.
        QVERIFY(w->ui->listWidget_fonts->currentItem() == nullptr);
    }

    void macos_fills_the_list_from_the_three_folders() {
        f->os_name = "Darwin";
        const QString home_fonts = f->home.path() + "/Library/Fonts";
        f->list_directory = [](const QString& directory) -> std::optional<QList<DirectoryEntry>> {
            if (directory == "/Library/Fonts") {
                return QList<DirectoryEntry>{{"Foo.TTF", true}, {"Bar.otf", true}};
            }
            if (directory == "/System/Library/Fonts") {
                return QList<DirectoryEntry>{{"Bar.otf", true}};
            }
            // Any other folder, the user's own font folder included, adds nothing to the list.
            return std::nullopt;  // nothing in the user's home
        };
        MyWidget* w = f->make_window();
        w->ui->pushButton_font->click();
        // Foo.TTF is left out, and Bar.otf appears once per folder, listed in folder order:
        // /Library/Fonts first, then /System/Library/Fonts.
        QCOMPARE(w->ui->listWidget_fonts->count(), 2);
        QCOMPARE(w->ui->listWidget_fonts->item(0)->text(), QString("/Library/Fonts/Bar.otf"));
        QCOMPARE(w->ui->listWidget_fonts->item(1)->text(),
                 QString("/System/Library/Fonts/Bar.otf"));
    }

    void a_platform_without_a_listing_keeps_the_list_data() {
        QTest::addColumn<QString>("os_name");
        QTest::addColumn<bool>("system_root");
        QTest::newRow("linux") << "Linux" << true;
        QTest::newRow("windows without SystemRoot") << "Windows" << false;
    }

    void a_platform_without_a_listing_keeps_the_list() {
        QFETCH(QString, os_name);
        QFETCH(bool, system_root);
        f->os_name = os_name;
        if (system_root) {
            qputenv("SystemRoot", "C:\\Windows");
        }
        int listings = 0;
        // The listing counter must stay at 0. No folder is read on Linux, or on Windows when
        // SystemRoot is unset.
        f->list_directory = [&listings](const QString&) {
            ++listings;
            return std::optional<QList<DirectoryEntry>>(QList<DirectoryEntry>{{"a.ttf", true}});
        };
        MyWidget* w = f->make_window();
        // A pre-existing entry shows that the list is neither cleared nor refilled.
        w->ui->listWidget_fonts->addItem("kept.ttf");
        w->ui->pushButton_font->click();
        QCOMPARE(w->ui->listWidget_fonts->count(), 1);
        QCOMPARE(w->ui->listWidget_fonts->item(0)->text(), QString("kept.ttf"));
        QCOMPARE(listings, 0);
    }

    void a_clicked_font_becomes_the_countdown_font() {
        MyWidget* w = f->make_window();
        // The countdown font, font_path_cn, is kept apart from the clicked font and must not
        // change.
        const QString shipped = w->font_path_cn;
        const QString other = font_copy("other.ttc");
        QVERIFY(!other.isEmpty());
        const QPointer<QGraphicsTextItem> marker = mark_preview(w);

        click_font(w, other);

        QCOMPARE(w->font_file, other);
        QVERIFY(!w->selected_font.isEmpty());
        QCOMPARE(w->font_path_cn, shipped);
        QVERIFY(!sample_of(w->ui->graphicsView_text_1).isNull());
        QVERIFY(!sample_of(w->ui->graphicsView_text_2).isNull());
        QVERIFY(marker.isNull());
        // The next settings handed to the output worker carry it.
        w->cam_change();
        QCOMPARE(w->virtual_cam->settings().composition.font_file, other);
        QCOMPARE(w->virtual_cam->settings().composition.font_file_cn, shipped);
    }

    // A file that is not a regular one is named as such (a pipe no longer holds the window); a
    // font without the countdown's glyphs names the characters it lacks.
    void a_font_that_cannot_be_opened_is_refused_data() {
        QTest::addColumn<QString>("name");
        // Any other content is written as the file's bytes, and an empty array gives an empty
        // file.
        QTest::addColumn<QByteArray>("content");  // "-": nothing; "=kind": a refused path
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a font") << "notes.ttf" << QByteArray("just some text\n")
                                    << "（FreeType cannot open it (error 85)）";
        QTest::newRow("empty file")
            << "empty.ttf" << QByteArray() << "（FreeType cannot open it (error 85)）";
        QTest::newRow("missing file") << "missing.ttf" << QByteArray("-") << "（文件不存在）";
        // The reason names every countdown character the font lacks: a font holding only letters
        // lacks all ten digits and the colon, while one holding the digits lacks only the colon.
        QTest::newRow("a symbol font") << "symbols.ttf" << truetype_font_with("ABC")
                                       << "（缺少计时所需字符的字形：“0”、“1”、“2”、“3”、“4”、"
                                          "“5”、“6”、“7”、“8”、“9”、“:”）";
        QTest::newRow("digits without a colon") << "digits.ttf" << truetype_font_with("0123456789")
                                                << "（缺少计时所需字符的字形：“:”）";
        // Adds one row for each refused path kind known to the support helpers, each with its
        // matching reason text.
        for (const QString& kind : refused_path_kinds()) {
            QTest::newRow(qPrintable(kind))
                << kind + ".ttf"
                << "=" + kind.toUtf8() << "（" + refused_path_reason(kind, true, "256") + "）";
        }
    }

    void a_font_that_cannot_be_opened_is_refused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = files.filePath(name);
        if (content.startsWith('=')) {
            // The path is created as that refused kind, measured against the largest accepted font
            // size.
            QVERIFY(
                lay_refused_path(QString::fromUtf8(content.mid(1)), path, kLargestFontFileBytes));
        } else if (content != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The state before the click is recorded so that the test can check that nothing changes.
        MyWidget* w = f->make_window();
        const QString font_before = w->font_file;
        const QStringList families_before = w->selected_font;
        // The samples are drawn first, so that an unwanted redraw would show up as a new scene.
        w->show_font_and_color();
        QGraphicsScene* sample_scene = w->ui->graphicsView_text_1->scene();
        const QPointer<QGraphicsTextItem> marker = mark_preview(w);

        click_font(w, path);

        // Only the last status line is checked: the refusal message, then the path, then the
        // reason in brackets.
        QCOMPARE(status_text(*w).split('\n').last(),
                 QString("字体无法打开，仍使用原来的字体：") + path + reason);
        QCOMPARE(w->font_file, font_before);
        QCOMPARE(w->selected_font, families_before);
        QCOMPARE(w->ui->graphicsView_text_1->scene(), sample_scene);
        QVERIFY(!marker.isNull());
        w->cam_change();
        // The worker's settings keep the previous font as well.
        QCOMPARE(w->virtual_cam->settings().composition.font_file, font_before);
    }

    void the_same_font_chosen_again_is_registered_once() {
        MyWidget* w = f->make_window();
        const QString chosen = font_copy("again.ttc");
        const QString probe = font_copy("probe.ttc");
        QVERIFY(!chosen.isEmpty() && !probe.isEmpty());
        // Qt numbers registrations in turn, so two probes bracket what happened between them.
        const int first_probe = QFontDatabase::addApplicationFont(probe);
        QVERIFY(first_probe >= 0);

        click_font(w, chosen);
        const QStringList families = w->selected_font;
        click_font(w, chosen);
        click_font(w, chosen);

        // If the first probe got id N, the chosen font got N + 1 on its first click, and this
        // probe gets N + 2. Any further registration of the repeated choice would push the id
        // higher.
        const int second_probe = QFontDatabase::addApplicationFont(probe);
        QCOMPARE(second_probe, first_probe + 2);
        // Choosing the same font again leaves its family list unchanged.
        QCOMPARE(w->selected_font, families);
        QVERIFY(!families.isEmpty());
    }
};

QTEST_MAIN(TestMyWidgetAppearance)
#include "tst_my_widget_appearance.moc"
