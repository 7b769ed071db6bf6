// The preview scene and the background picture.
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QPainter>

#include "core/picture_file.h"
#include "core/scene_sizing.h"
#include "support/refused_paths.h"
#include "ui/movablepixmapItem.h"
#include "window_fixture.h"

using namespace lumora;

class TestMyWidgetPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    MyWidget* w = nullptr;
    QTemporaryDir pictures;

    QString choose(const QString& path) {
        f->dialog_answers << path;
        w->ui->pushButton_path->click();
        return path;
    }

private slots:
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->make_window();
    }
    void cleanup() { f.reset(); }

    void a_picture_fills_preview_and_output_stretched() {
        const QString path = write_picture(pictures, "wide.png", QSize(400, 100), Qt::yellow);
        choose(path);
        QCOMPARE(f->dialogs_shown, 1);
        QCOMPARE(w->image_path, std::optional<QString>(path));
        QCOMPARE(w->scaled_pixmap.size(), whole_pixels(*w->scene_preview_size));
        QCOMPARE(w->background_image.cols, 1280);
        QCOMPARE(w->background_image.rows, 720);
        QCOMPARE(w->background_image.type(), CV_8UC4);
        const cv::Vec4b corner = w->background_image.at<cv::Vec4b>(719, 1279);
        QCOMPARE(corner, cv::Vec4b(255, 255, 0, 255));
        QCOMPARE(w->ui->pushButton_path->styleSheet(), QString("color: black"));
        // The status box shows the path as written here, "/" separators and all, as plain text.
        QVERIFY(path.startsWith('/'));
        QVERIFY(status_text(*w).endsWith("图像路径：" + path));
        // A running output keeps its background until the next Start.
        QVERIFY(w->virtual_cam->settings().background_image.empty());
        // Background under the manual texts.
        QCOMPARE(z_values(w->scene_preview), QList<qreal>({800, 1000}));
    }

    void a_path_is_never_read_as_markup() {
        const QString path = write_picture(pictures, "<b>bold<&amp;.png", QSize(8, 8), Qt::red);
        choose(path);
        QVERIFY(status_text(*w).endsWith("图像路径：" + path));
    }

    void english_status_wording() {
        w->language_qm = "english.qm";
        const QString path = write_picture(pictures, "e.png", QSize(8, 8), Qt::red);
        choose(path);
        QVERIFY(status_text(*w).split('\n').last().startsWith("Image Path: "));
    }

    void cancel_keeps_the_picture_and_its_path() {
        const QString path = write_picture(pictures, "kept.png", QSize(64, 36), Qt::blue);
        choose(path);
        const QString before = status_text(*w);
        choose(QString());
        QCOMPARE(w->image_path, std::optional<QString>(path));
        QVERIFY(!w->background_image.empty());
        QCOMPARE(status_text(*w), before);
    }

    void a_picture_that_cannot_be_decoded_is_reported_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");  // after the path
        QTest::newRow("chinese") << "chinese.qm"
                                 << "图像打开失败："
                                 << "（Unsupported image format）";
        QTest::newRow("english") << "english.qm"
                                 << "Image failed to open: "
                                 << " (Unsupported image format)";
    }

    void a_picture_that_cannot_be_decoded_is_reported() {
        QFETCH(QString, language);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        w->language_qm = language;
        w->onclick_push_button_start_clicked();  // red mark: no picture yet
        QFile broken(pictures.filePath("broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        choose(broken.fileName());
        QVERIFY2(status_text(*w).endsWith(failure + broken.fileName() + reason),
                 qPrintable(status_text(*w)));
        QCOMPARE(w->ui->pushButton_path->styleSheet(), QString("color: red"));
        QVERIFY(w->background_image.empty());
        QVERIFY(!w->image_path.has_value());
    }

    // Through the picture dialog, a path that is not a regular file is refused at once (a pipe
    // no longer holds the window), named with its reason; the picture in use stays.
    void a_path_that_is_no_picture_file_keeps_the_picture_data() {
        QTest::addColumn<QString>("kind");
        add_refused_path_rows();
    }
    void a_path_that_is_no_picture_file_keeps_the_picture() {
        QFETCH(QString, kind);
        const QString kept = choose(write_picture(pictures, "kept.png", QSize(64, 36), Qt::blue));
        const qint64 picture = w->pixmap.cacheKey();
        const QString path = pictures.filePath(kind);
        QVERIFY(lay_refused_path(kind, path, kLargestPictureFileBytes));
        choose(path);
        const QString& shown = path;  // as written: "/" separators
        QCOMPARE(status_text(*w).split('\n').last(),
                 "图像打开失败：" + shown + "（" + refused_path_reason(kind, true, "1024") + "）");
        QCOMPARE(w->image_path, std::optional<QString>(kept));
        QCOMPARE(w->pixmap.cacheKey(), picture);
        w->language_qm = "english.qm";
        choose(path);
        QCOMPARE(status_text(*w).split('\n').last(), "Image failed to open: " + shown + " (" +
                                                         refused_path_reason(kind, false, "1024") +
                                                         ")");
    }

    // A 48-megapixel phone photo (beyond Qt's default decode limit) becomes the background,
    // resized from the whole picture to the exact output frame.
    void a_phone_photo_becomes_the_background() {
        QImage photo(8000, 6000, QImage::Format_RGB32);
        photo.fill(Qt::red);
        {
            QPainter painter(&photo);
            painter.fillRect(4000, 0, 4000, 6000, Qt::blue);
        }
        const QString path = pictures.filePath("phone.jpg");
        QVERIFY(photo.save(path, "JPEG", 60));
        photo = QImage();
        const QString before = status_text(*w);

        choose(path);
        QCOMPARE(status_text(*w).count('\n'), before.count('\n') + 1);  // the path line alone
        QCOMPARE(w->image_path, std::optional<QString>(path));
        QCOMPARE(w->pixmap.size(), QSize(8000, 6000));
        QCOMPARE(w->background_image.cols, 1280);
        QCOMPARE(w->background_image.rows, 720);
        const cv::Vec4b left = w->background_image.at<cv::Vec4b>(360, 100);
        const cv::Vec4b right = w->background_image.at<cv::Vec4b>(360, 1180);
        QVERIFY(left[0] > 240 && left[2] < 16);
        QVERIFY(right[2] > 240 && right[0] < 16);
    }

    // A picture beyond the cap is refused from its header, with the reason in the status line.
    void a_picture_beyond_the_cap_is_refused_with_the_reason() {
        QFile huge(pictures.filePath("huge.ppm"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        huge.write(QByteArray("P6\n20000 20000\n255\n") + QByteArray(12, 0));
        huge.close();
        choose(huge.fileName());
        QVERIFY2(status_text(*w).endsWith("图像打开失败：" + huge.fileName() +
                                          "（图像太大（20000×20000），最多 100 百万像素）"),
                 qPrintable(status_text(*w)));
        QVERIFY(w->background_image.empty());
    }

    void pixmap_to_image_gives_straight_rgba_data() {
        // A pixmap hands out a 32-bit image whatever it was made from, so its rows never carry
        // padding; padded rows are tested with the image conversions themselves.
        QTest::addColumn<int>("width");
        QTest::newRow("even width") << 4;
        QTest::newRow("odd width") << 3;
    }

    void pixmap_to_image_gives_straight_rgba() {
        QFETCH(int, width);
        QImage image(width, 2, QImage::Format_ARGB32);
        image.fill(QColor(200, 100, 50, 255));
        image.setPixelColor(width - 1, 1, QColor(200, 100, 50, 128));
        image.setPixelColor(0, 1, QColor(10, 20, 30, 255));
        const cv::Mat rgba = MyWidget::pixmap_to_image(QPixmap::fromImage(image));
        QCOMPARE(rgba.cols, width);
        QCOMPARE(rgba.rows, 2);
        QCOMPARE(rgba.type(), CV_8UC4);
        QCOMPARE(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 100, 50, 255));
        QCOMPARE(rgba.at<cv::Vec4b>(1, 0), cv::Vec4b(10, 20, 30, 255));
        // Semi-transparent: the colour stays as it is, not multiplied by its alpha.
        const cv::Vec4b half = rgba.at<cv::Vec4b>(1, width - 1);
        QVERIFY(std::abs(half[0] - 200) <= 1 && std::abs(half[1] - 100) <= 1 &&
                std::abs(half[2] - 50) <= 1);
        QCOMPARE(int(half[3]), 128);
    }

    void an_opaque_pixmap_gets_an_opaque_alpha_channel() {
        QImage image(5, 3, QImage::Format_RGB888);
        image.fill(QColor(1, 2, 3));
        const cv::Mat rgba = MyWidget::pixmap_to_image(QPixmap::fromImage(image));
        QCOMPARE(rgba.type(), CV_8UC4);
        QCOMPARE(rgba.at<cv::Vec4b>(2, 4), cv::Vec4b(1, 2, 3, 255));
    }

    void manual_rebuild_layers_data() {
        QTest::addColumn<QString>("reminder");
        QTest::addColumn<QList<qreal>>("layers");
        QTest::newRow("time text only") << "" << QList<qreal>{800, 1000};
        QTest::newRow("with a reminder") << "提醒" << QList<qreal>{800, 1000, 1000};
    }

    void manual_rebuild_layers() {
        QFETCH(QString, reminder);
        QFETCH(QList<qreal>, layers);
        w->explanation = reminder.isEmpty() ? std::nullopt : std::optional<QString>(reminder);
        w->show_images();
        QCOMPARE(z_values(w->scene_preview), layers);
        // The texts are draggable at their stored places; the reminder was added last.
        const auto items = w->scene_preview->items(Qt::AscendingOrder);
        QCOMPARE(items[1]->pos(), w->time_text_item_pos);
        QVERIFY(dynamic_cast<MovablePixmapItem*>(items[1]) != nullptr);
        if (layers.size() == 3) {
            QCOMPARE(items[2]->pos(), w->explanation_item_pos);
        }
    }

    void an_unknown_sizing_switch_leaves_the_preview_empty() {
        w->open_auto_scaling = "maybe";
        w->show_images();
        QVERIFY(w->scene_preview->items().isEmpty());
    }

    void automatic_rebuild_places_fixed_texts_in_order() {
        w->explanation = QStringLiteral("提醒文字");
        w->open_auto_scaling = "on";
        w->show_images();
        const auto items = w->scene_preview->items(Qt::AscendingOrder);
        QCOMPARE(z_values(w->scene_preview), QList<qreal>({800, 1000, 1000}));
        QVERIFY(dynamic_cast<MovablePixmapItem*>(items[1]) == nullptr);
        QCOMPARE(items[1]->pos(), w->time_text_item_pos);
        QCOMPARE(items[2]->pos(), w->explanation_item_pos);
        // The countdown sits in the top two thirds, the reminder below it.
        QVERIFY(w->time_text_item_pos.y() < w->explanation_item_pos.y());
        QCOMPARE(w->explanation_pos_percentage,
                 position_fraction(w->explanation_item_pos, *w->scene_preview_size));
    }

    void a_text_larger_than_the_frame_is_drawn_where_the_scene_shows_it_data() {
        QTest::addColumn<int>("font_size");
        QTest::addColumn<bool>("part");
        QTest::newRow("ordinary: the whole text") << 80 << false;
        QTest::newRow("the largest size: the part shown") << 2560 << true;
    }
    void a_text_larger_than_the_frame_is_drawn_where_the_scene_shows_it() {
        // Manual mode: a text larger than the frame is drawn only within the scene, offset to
        // where that part lies; once a drag is released it is drawn again where it now lies. An
        // ordinary text is drawn whole and left as it is.
        QFETCH(int, font_size);
        QFETCH(bool, part);
        w->time_text_font_size = font_size;
        w->show_images();
        auto* item =
            dynamic_cast<MovablePixmapItem*>(w->scene_preview->items(Qt::AscendingOrder)[1]);
        QVERIFY(item != nullptr);
        const QRectF scene(QPointF(0, 0), *w->scene_preview_size);
        const auto within_scene = [&scene](const QGraphicsItem* i) {
            const QRectF drawn = i->mapRectToScene(i->boundingRect());
            return scene.adjusted(-1, -1, 1, 1).contains(drawn) &&
                   drawn.width() >= scene.width() - 31;
        };
        QCOMPARE(within_scene(item), part);

        // Dropped up and to the left: the scene now shows more of the text, from further in.
        const QPointF dropped = w->time_text_item_pos - QPointF(100, 80);
        item->setPos(dropped);
        emit item->positionChanged(dropped);
        QCoreApplication::processEvents();
        QCOMPARE(w->time_text_item_pos, dropped);
        auto* after =
            dynamic_cast<MovablePixmapItem*>(w->scene_preview->items(Qt::AscendingOrder)[1]);
        QCOMPARE(after != item, part);  // drawn again only when only a part was drawn
        QCOMPARE(after->pos(), dropped);
        QCOMPARE(within_scene(after), part);
        QCOMPARE(after->offset() == QPointF(-dropped.x(), 0), part);
    }

    void a_font_that_cannot_be_loaded_ends_the_rebuild_quietly() {
        w->font_file = pictures.filePath("missing.ttf");
        w->show_images();
        QCOMPARE(z_values(w->scene_preview), QList<qreal>({800}));
    }
};

QTEST_MAIN(TestMyWidgetPreview)
#include "tst_my_widget_preview.moc"
