#include <QTemporaryDir>
#include <QTest>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/overlay.h"
#include "core/program_files.h"
#include "core/text_image.h"
#include "support/refused_paths.h"

using namespace lumora;

Q_DECLARE_METATYPE(lumora::Rgb)
Q_DECLARE_METATYPE(cv::Rect)
Q_DECLARE_METATYPE(cv::Size)

namespace {

QString bundled_font() {
    return default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
}

// Bounding rectangle of the pixels whose alpha is above 0.
cv::Rect ink_rect(const cv::Mat& rgba) {
    int x0 = rgba.cols, y0 = rgba.rows, x1 = -1, y1 = -1;
    for (int y = 0; y < rgba.rows; ++y) {
        for (int x = 0; x < rgba.cols; ++x) {
            if (rgba.at<cv::Vec4b>(y, x)[3] > 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    return x1 < 0 ? cv::Rect() : cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

int count_colour(const cv::Mat& rgba, Rgb colour, int min_alpha) {
    int n = 0;
    for (int y = 0; y < rgba.rows; ++y) {
        for (int x = 0; x < rgba.cols; ++x) {
            const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
            if (p[3] >= min_alpha && p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2]) {
                ++n;
            }
        }
    }
    return n;
}

// A point of a text image at a huge size that is deep inside its ink: found on the text drawn
// at about 400 pixels, as the middle of a fully covered 5 x 5 square, and scaled back.
cv::Point deep_in_ink(TextRenderer& renderer, const QString& text, const QString& font, int size) {
    const int factor = std::max(1, size / 400);
    const TextImage small = renderer.draw(text, font, size / factor, {0, 0, 0}, {}, 0);
    for (int y = 2; y + 2 < small.height; ++y) {
        for (int x = 2; x + 2 < small.width; ++x) {
            bool covered = true;
            for (int dy = -2; dy <= 2 && covered; ++dy) {
                for (int dx = -2; dx <= 2 && covered; ++dx) {
                    covered = small.rgba.at<cv::Vec4b>(y + dy, x + dx)[3] == 255;
                }
            }
            if (covered) {
                return {x * factor + factor / 2, y * factor + factor / 2};
            }
        }
    }
    return {};
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0);
}

}  // namespace

class TestTextImage : public QObject {
    Q_OBJECT

private slots:
    void image_size_is_the_sum_of_the_box_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("stroke");
        QTest::newRow("time text") << "01:23:45" << 200 << 4;
        QTest::newRow("time text small") << "00:00:05" << 31 << 0;
        QTest::newRow("chinese") << QStringLiteral("现在时间:12:00:00") << 80 << 2;
        QTest::newRow("descenders") << "gjpqy" << 64 << 0;
        QTest::newRow("latin") << "Lumora" << 17 << 1;
    }
    void image_size_is_the_sum_of_the_box() {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(int, stroke);
        TextRenderer renderer;
        const TextBox box = renderer.measure(text, bundled_font(), size);
        const TextImage image =
            renderer.draw(text, bundled_font(), size, {255, 0, 0}, {0, 0, 0}, stroke);
        QCOMPARE(image.width, box.left + box.right);
        QCOMPARE(image.height, box.top + box.bottom);
        QCOMPARE(image.rgba.cols, image.width);
        QCOMPARE(image.rgba.rows, image.height);
        QCOMPARE(image.rgba.type(), CV_8UC4);
        QVERIFY(image.rgba.isContinuous());
        // The pen starts at the origin and every glyph of these texts lies right of it.
        QCOMPARE(box.left, 0);
        QVERIFY(box.top > 0);
        QVERIFY(box.bottom > box.top);
    }

    void measuring_alone_gives_the_box_that_drawing_uses_data() {
        QTest::addColumn<int>("size");
        for (const int size : {6, 9, 13, 27, 64, 151, 400}) {
            QTest::addRow("size %d", size) << size;
        }
    }
    void measuring_alone_gives_the_box_that_drawing_uses() {
        // Measuring does not render glyphs (a size search measures at many sizes); the box it
        // gives must still be the one that the drawn image is made from.
        QFETCH(int, size);
        for (const QString& text :
             {QStringLiteral("01:23:45"), QStringLiteral("现在时间:"), QStringLiteral("gjpqy|"),
              QStringLiteral("Lumora ,.'"), QStringLiteral("i l W")}) {
            TextRenderer measuring;
            const TextBox box = measuring.measure(text, bundled_font(), size);
            TextRenderer drawing;
            const TextImage image = drawing.draw(text, bundled_font(), size, {1, 1, 1}, {}, 0);
            QCOMPARE(image.width, box.left + box.right);
            QCOMPARE(image.height, box.top + box.bottom);
            const TextBox after = drawing.measure(text, bundled_font(), size);
            QCOMPARE(after.left, box.left);
            QCOMPARE(after.top, box.top);
            QCOMPARE(after.right, box.right);
            QCOMPARE(after.bottom, box.bottom);
        }
    }

    void the_fill_lies_where_the_box_was_measured_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("digits") << "01:23:45" << 120;
        QTest::newRow("descenders") << "gjpqy" << 64;
        QTest::newRow("chinese") << QStringLiteral("提醒演讲者") << 80;
    }
    void the_fill_lies_where_the_box_was_measured() {
        QFETCH(QString, text);
        QFETCH(int, size);
        TextRenderer renderer;
        const TextBox box = renderer.measure(text, bundled_font(), size);
        const TextImage image = renderer.draw(text, bundled_font(), size, {0, 0, 255}, {}, 0);
        const cv::Rect ink = ink_rect(image.rgba);
        QVERIFY(!ink.empty());
        // The highest ink is the box's top; nothing is drawn above it or right of the box.
        QCOMPARE(ink.y, box.top);
        QVERIFY(ink.x >= box.left);
        QVERIFY(ink.x + ink.width <= box.right);
        QVERIFY(ink.y + ink.height <= box.bottom);
    }

    // Measuring reads glyph boxes without rendering; across the sizes of a size search they
    // must be exactly where the drawing puts the ink.
    void the_measure_matches_the_drawn_ink_at_every_size() {
        TextRenderer renderer;
        const QString text = QStringLiteral("gj0:9提");
        for (int size = 103; size <= 700; size += 41) {
            const TextBox box = renderer.measure(text, bundled_font(), size);
            const TextImage image = renderer.draw(text, bundled_font(), size, {0, 0, 255}, {}, 0);
            const cv::Rect ink = ink_rect(image.rgba);
            QCOMPARE(ink.y, box.top);
            QCOMPARE(ink.y + ink.height, box.bottom);
            QVERIFY(ink.x >= box.left);
            QVERIFY(ink.x + ink.width <= box.right);
        }
    }

    void ink_below_the_baseline_sets_the_bottom() {
        TextRenderer renderer;
        const TextBox flat = renderer.measure("ace", bundled_font(), 64);
        const TextBox deep = renderer.measure("gjp", bundled_font(), 64);
        // Without descenders the bottom is the baseline; descenders reach below it, into rows
        // the image (of height top + bottom) still holds.
        QVERIFY(deep.bottom > flat.bottom);
        const TextImage image = renderer.draw("gjp", bundled_font(), 64, {9, 9, 9}, {}, 0);
        const cv::Rect ink = ink_rect(image.rgba);
        QCOMPARE(ink.y + ink.height, deep.bottom);
    }

    void ink_left_of_or_above_the_origin_is_cut_off_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("text");
        // "j" reaches left of its pen; the full block rises above the ascender line, so "a"
        // after it lies in an image whose box starts above row 0. Each prefix ends in a space,
        // so it measures its advance and puts no ink where the text lies.
        QTest::newRow("left of the origin") << QStringLiteral(" ") << QStringLiteral("j");
        QTest::newRow("above the origin") << QStringLiteral("\u2588 ") << QStringLiteral("a");
    }
    void ink_left_of_or_above_the_origin_is_cut_off() {
        QFETCH(QString, prefix);
        QFETCH(QString, text);
        TextRenderer renderer;
        const QString font = bundled_font();
        const TextBox alone_box = renderer.measure(text, font, 100);
        const TextBox whole_box = renderer.measure(prefix + text, font, 100);
        QVERIFY2(alone_box.left < 0 || whole_box.top < 0, "the font no longer has such ink");
        const TextImage alone = renderer.draw(text, font, 100, {200, 0, 0}, {}, 0);
        const TextImage whole = renderer.draw(prefix + text, font, 100, {200, 0, 0}, {}, 0);
        // The image keeps the sums: it ends -left columns before right, -top rows before bottom.
        QCOMPARE(alone.width, alone_box.left + alone_box.right);
        QCOMPARE(alone.height, alone_box.top + alone_box.bottom);
        QCOMPARE(whole.width, whole_box.left + whole_box.right);
        QCOMPARE(whole.height, whole_box.top + whole_box.bottom);
        // The drawing origin is the image's (0, 0) in both: the text's ink lies at the same rows,
        // and at the same columns once shifted by the prefix's advance.
        const int shift = renderer.measure(prefix, font, 100).right;
        int compared_ink = 0;
        for (int y = 0; y < std::min(alone.height, whole.height); ++y) {
            for (int x = 0; x < alone.width && x + shift < whole.width; ++x) {
                const cv::Vec4b a = alone.rgba.at<cv::Vec4b>(y, x);
                QCOMPARE(whole.rgba.at<cv::Vec4b>(y, x + shift), a);
                compared_ink += a[3] > 0 ? 1 : 0;
            }
        }
        QVERIFY(compared_ink > 0);
    }

    void a_pixel_covered_only_by_the_fill_is_exactly_the_text_colour_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rgb>("colour");
        QTest::newRow("red digits") << "01:23:45" << Rgb{255, 0, 0};
        QTest::newRow("odd colour chinese") << QStringLiteral("现在时间") << Rgb{17, 130, 251};
        QTest::newRow("black") << "Ag" << Rgb{0, 0, 0};
    }
    void a_pixel_covered_only_by_the_fill_is_exactly_the_text_colour() {
        QFETCH(QString, text);
        QFETCH(Rgb, colour);
        TextRenderer renderer;
        const TextImage image = renderer.draw(text, bundled_font(), 90, colour, {1, 2, 3}, 0);
        int drawn = 0;
        int partial = 0;
        for (int y = 0; y < image.rgba.rows; ++y) {
            for (int x = 0; x < image.rgba.cols; ++x) {
                const cv::Vec4b p = image.rgba.at<cv::Vec4b>(y, x);
                if (p[3] == 0) {
                    QCOMPARE(p, cv::Vec4b(0, 0, 0, 0));
                    continue;
                }
                ++drawn;
                partial += p[3] < 255 ? 1 : 0;
                QCOMPARE(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(colour[0], colour[1], colour[2]));
            }
        }
        QVERIFY(drawn > 0);
        QVERIFY(partial > 0);  // anti-aliased edges carry the coverage as alpha
    }

    void the_outline_is_drawn_only_with_a_positive_width() {
        TextRenderer renderer;
        const QString font = bundled_font();
        const Rgb fill{255, 255, 255};
        const Rgb outline{0, 200, 0};
        const TextImage plain = renderer.draw("01:23:45", font, 200, fill, outline, 0);
        const TextImage other = renderer.draw("01:23:45", font, 200, fill, {9, 9, 9}, 0);
        QVERIFY(same_pixels(plain.rgba, other.rgba));
        QCOMPARE(count_colour(plain.rgba, outline, 1), 0);
        const TextImage negative = renderer.draw("01:23:45", font, 200, fill, outline, -3);
        QVERIFY(same_pixels(plain.rgba, negative.rgba));

        const TextImage stroked = renderer.draw("01:23:45", font, 200, fill, outline, 4);
        // The outline changes neither the measure nor the image size.
        QCOMPARE(stroked.width, plain.width);
        QCOMPARE(stroked.height, plain.height);
        QVERIFY(count_colour(stroked.rgba, outline, 255) > 0);
        // The fill pass lies over the outline: inside the strokes the fill colour stays.
        QVERIFY(count_colour(stroked.rgba, fill, 255) > 0);
        int grown = 0;
        for (int y = 0; y < plain.rgba.rows; ++y) {
            for (int x = 0; x < plain.rgba.cols; ++x) {
                const int a0 = plain.rgba.at<cv::Vec4b>(y, x)[3];
                const int a1 = stroked.rgba.at<cv::Vec4b>(y, x)[3];
                QVERIFY(a1 >= a0);  // the outline only adds opacity
                grown += a1 > a0 ? 1 : 0;
            }
        }
        QVERIFY(grown > 0);
    }

    void the_fill_pass_lies_over_the_outline() {
        // Where the fill alone is opaque the outline never shows through it, and where only the
        // outline reaches it is exactly the outline colour: the outline pass comes first.
        TextRenderer renderer;
        const QString font = bundled_font();
        const Rgb fill{250, 240, 10};
        const Rgb outline{0, 30, 200};
        const TextImage plain = renderer.draw("01:23:45", font, 120, fill, outline, 0);
        const TextImage stroked = renderer.draw("01:23:45", font, 120, fill, outline, 3);
        int opaque_fill = 0;
        int outline_only = 0;
        for (int y = 0; y < plain.rgba.rows; ++y) {
            for (int x = 0; x < plain.rgba.cols; ++x) {
                const int fill_alpha = plain.rgba.at<cv::Vec4b>(y, x)[3];
                const cv::Vec4b p = stroked.rgba.at<cv::Vec4b>(y, x);
                if (fill_alpha == 255) {
                    ++opaque_fill;
                    QCOMPARE(p, cv::Vec4b(250, 240, 10, 255));
                } else if (fill_alpha == 0 && p[3] > 0) {
                    ++outline_only;
                    QCOMPARE(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(0, 30, 200));
                }
            }
        }
        QVERIFY(opaque_fill > 0);
        QVERIFY(outline_only > 0);
    }

    void an_outline_pixel_of_opaque_colours_blends_straight() {
        // With the same colour for both passes every drawn pixel is that colour, whatever the
        // coverages: laying a colour over itself never shifts it.
        TextRenderer renderer;
        const Rgb colour{40, 80, 160};
        const TextImage image = renderer.draw("8", bundled_font(), 150, colour, colour, 5);
        int drawn = 0;
        for (int y = 0; y < image.rgba.rows; ++y) {
            for (int x = 0; x < image.rgba.cols; ++x) {
                const cv::Vec4b p = image.rgba.at<cv::Vec4b>(y, x);
                if (p[3] > 0) {
                    ++drawn;
                    QCOMPARE(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(40, 80, 160));
                }
            }
        }
        QVERIFY(drawn > 0);
    }

    void the_opaque_outline_reaches_its_width_beyond_the_fill_data() {
        QTest::addColumn<int>("stroke");
        QTest::newRow("width 3") << 3;
        QTest::newRow("width 6") << 6;
        QTest::newRow("width 11") << 11;
    }
    void the_opaque_outline_reaches_its_width_beyond_the_fill() {
        // The outline is the glyph widened by stroke_width on every side: its fully opaque band
        // ends about stroke_width pixels from the fill's edge, and no ink lies much beyond it.
        // Spaces and the empty rows above and below the box leave room for the widest outline.
        QFETCH(int, stroke);
        TextRenderer renderer;
        const QString font = bundled_font();
        const QString text = QStringLiteral("   8   ");
        const TextImage plain = renderer.draw(text, font, 150, {255, 0, 0}, {0, 0, 255}, 0);
        const TextImage stroked = renderer.draw(text, font, 150, {255, 0, 0}, {0, 0, 255}, stroke);
        cv::Mat fill_alpha;
        cv::extractChannel(plain.rgba, fill_alpha, 3);
        // Distance of every pixel from the nearest pixel at least half covered by the fill.
        cv::Mat outside = fill_alpha < 128;
        cv::Mat distance;
        cv::distanceTransform(outside, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        float opaque_reach = 0.0f;
        float ink_reach = 0.0f;
        for (int y = 0; y < stroked.rgba.rows; ++y) {
            for (int x = 0; x < stroked.rgba.cols; ++x) {
                const int alpha = stroked.rgba.at<cv::Vec4b>(y, x)[3];
                const float d = distance.at<float>(y, x);
                if (alpha == 255) {
                    opaque_reach = std::max(opaque_reach, d);
                }
                if (alpha > 0) {
                    ink_reach = std::max(ink_reach, d);
                }
            }
        }
        const QString reach = QStringLiteral("opaque %1, ink %2 for width %3")
                                  .arg(opaque_reach)
                                  .arg(ink_reach)
                                  .arg(stroke);
        QVERIFY2(opaque_reach >= stroke - 1.0f, qPrintable(reach));
        QVERIFY2(ink_reach <= stroke + 1.5f, qPrintable(reach));
    }

    void a_partly_covering_fill_over_a_partly_covering_outline_adds_their_opacities() {
        // Straight alpha "over": the fill's coverage cf and the outline's ao give the alpha
        // cf + ao (255 - cf) / 255, and the colour mixes the fill's share cf * 255 with the
        // outline's share ao * (255 - cf). With a red fill over a blue outline the red channel
        // is 255 * cf / alpha, whatever ao was. A width of 1 leaves both passes partly covering
        // at the glyph's anti-aliased edges.
        TextRenderer renderer;
        const QString font = bundled_font();
        const TextImage plain = renderer.draw("01:23:45", font, 60, {255, 0, 0}, {0, 0, 255}, 0);
        const TextImage stroked = renderer.draw("01:23:45", font, 60, {255, 0, 0}, {0, 0, 255}, 1);
        int both_partial = 0;
        for (int y = 0; y < plain.rgba.rows; ++y) {
            for (int x = 0; x < plain.rgba.cols; ++x) {
                const int cf = plain.rgba.at<cv::Vec4b>(y, x)[3];
                const cv::Vec4b p = stroked.rgba.at<cv::Vec4b>(y, x);
                const int alpha = p[3];
                if (cf == 0 || cf == 255 || alpha == 255 || p[2] == 0) {
                    continue;  // not a pixel where both passes cover it in part
                }
                ++both_partial;
                // The whole sum lies within half a unit of alpha * 255 before rounding.
                const double low = 255.0 * cf * 255.0 / (255.0 * alpha + 128.0) - 1.0;
                const double high = 255.0 * cf * 255.0 / (255.0 * alpha - 128.0) + 1.0;
                QVERIFY2(alpha >= cf && p[0] >= low && p[0] <= high,
                         qPrintable(QStringLiteral("(%1, %2): fill %3, pixel %4 %5 %6 %7")
                                        .arg(x)
                                        .arg(y)
                                        .arg(cf)
                                        .arg(p[0])
                                        .arg(p[1])
                                        .arg(p[2])
                                        .arg(alpha)));
                QVERIFY(std::abs(int(p[0]) + int(p[2]) - 255) <= 1);  // shares of one whole
            }
        }
        QVERIFY2(both_partial > 0, "no pixel is covered in part by both passes");
    }

    void coloured_coverage_pastes_like_the_text_image_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stroke");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("inside, outlined") << "01:23:45" << 3 << QPoint(10, 12);
        QTest::newRow("inside, outline width 1") << "01:23:45" << 1 << QPoint(10, 12);
        QTest::newRow("no outline") << QStringLiteral("提醒：请在十分钟内") << 0 << QPoint(5, 40);
        QTest::newRow("cut at the left and top") << "01:23:45" << 2 << QPoint(-37, -9);
        QTest::newRow("cut at the right and bottom") << "01:23:45" << 2 << QPoint(250, 150);
        QTest::newRow("outside the frame") << "01:23:45" << 2 << QPoint(-2000, 10);
    }
    void coloured_coverage_pastes_like_the_text_image() {
        // Pasting the coverage gives the pixels of pasting the whole text image.
        QFETCH(QString, text);
        QFETCH(int, stroke);
        QFETCH(QPoint, at);
        TextRenderer renderer;
        const TextCoverage coverage = renderer.coverage(text, bundled_font(), 48, stroke);
        const Rgb fill{250, 200, 10};
        const Rgb outline{20, 40, 220};
        cv::Mat back(180, 320, CV_8UC3);
        cv::randu(back, 0, 256);
        cv::Mat expected = back.clone();
        paste_over(expected, coverage.coloured(fill, outline).rgba, at.x(), at.y());
        // The coverage prepared once as runs, in these colours and in others.
        const PreparedCoverage prepared(coverage);
        cv::Mat from_runs = back.clone();
        prepared.paste_coloured(from_runs, at.x(), at.y(), fill, outline);
        QVERIFY(same_pixels(from_runs, expected));
        cv::Mat recoloured = back.clone();
        paste_over(recoloured, coverage.coloured({0, 255, 90}, {255, 255, 255}).rgba, at.x(),
                   at.y());
        from_runs = back.clone();
        prepared.paste_coloured(from_runs, at.x(), at.y(), {0, 255, 90}, {255, 255, 255});
        QVERIFY(same_pixels(from_runs, recoloured));
        const TextImage drawn = renderer.draw(text, bundled_font(), 48, fill, outline, stroke);
        QVERIFY(same_pixels(coverage.coloured(fill, outline).rgba, drawn.rgba));
    }

    void coverage_of_a_region_is_that_part_of_the_whole_data() {
        QTest::addColumn<cv::Rect>("region");
        QTest::addColumn<int>("stroke");
        QTest::newRow("middle, outlined") << cv::Rect(1500, -20, 640, 400) << 4;
        QTest::newRow("start, no outline") << cv::Rect(-100, 5, 333, 20) << 0;
        QTest::newRow("past the end") << cv::Rect(-5000, 0, 100, 100) << 2;
        QTest::newRow("whole") << cv::Rect(-10, -10, 100000, 1000) << 3;
    }
    void coverage_of_a_region_is_that_part_of_the_whole() {
        // A long reminder renders only where the frame can show it: the same coverage there as
        // the whole text's, glyphs cut at the region's edges included.
        QFETCH(cv::Rect, region);
        QFETCH(int, stroke);
        QString text;
        while (text.size() < 200) {
            text += QStringLiteral("提醒：请在十分钟内完成演讲 Q&A. ");
        }
        TextRenderer renderer;
        const TextCoverage whole = renderer.coverage(text, bundled_font(), 40, stroke);
        const TextCoverage part = renderer.coverage(text, bundled_font(), 40, stroke, region);
        QCOMPARE(part.width, whole.width);
        QCOMPARE(part.height, whole.height);
        const cv::Rect inside = region & cv::Rect(0, 0, whole.width, whole.height);
        QCOMPARE(part.fill.empty(), inside.empty());
        if (inside.empty()) {
            return;
        }
        QCOMPARE(part.origin, inside.tl());
        QVERIFY(same_pixels(part.fill, whole.fill(inside)));
        QCOMPARE(part.outline.empty(), stroke == 0);
        if (stroke > 0) {
            QVERIFY(same_pixels(part.outline, whole.outline(inside)));
        }
        // Pasted where the region is the frame's window, it gives the whole text's pixels.
        cv::Mat back(region.height, region.width, CV_8UC3, cv::Scalar(30, 60, 90));
        cv::Mat expected = back.clone();
        paste_over(expected, whole.coloured({255, 255, 0}, {0, 0, 128}).rgba, -region.x, -region.y);
        cv::Mat frame = back.clone();
        PreparedCoverage(part).paste_coloured(frame, -region.x, -region.y, {255, 255, 0},
                                              {0, 0, 128});
        QVERIFY(same_pixels(frame, expected));
    }

    void a_huge_size_renders_only_the_region_asked_for_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("stroke");
        QTest::addColumn<cv::Size>("region_size");  // around a point deep in the ink
        QTest::newRow("2560, outlined") << 2560 << 4 << cv::Size(160, 90);
        QTest::newRow("20000") << 20000 << 0 << cv::Size(128, 72);
        QTest::newRow("65535, outlined") << 65535 << 3 << cv::Size(96, 64);
        QTest::newRow("strips wider than FreeType's spans") << 65535 << 0 << cv::Size(40000, 6);
    }
    void a_huge_size_renders_only_the_region_asked_for() {
        // A glyph larger than the frame is rendered only where the region lies: no bitmap beyond
        // the region's pixels is made, and the coverage there is the one that a larger region
        // (cut differently into rows, columns and strips) gives at the same place.
        QFETCH(int, size);
        QFETCH(int, stroke);
        QFETCH(cv::Size, region_size);
        const QString text = QStringLiteral("08:提");
        TextRenderer renderer;
        const cv::Point ink = deep_in_ink(renderer, text, bundled_font(), size);
        QVERIFY(ink != cv::Point());
        const cv::Rect region(std::max(0, ink.x - region_size.width / 2),
                              ink.y - region_size.height / 2, region_size.width,
                              region_size.height);
        TextRenderer fresh;
        const TextCoverage part = fresh.coverage(text, bundled_font(), size, stroke, region);
        QCOMPARE(part.fill.size(), region.size());
        QCOMPARE(part.outline.empty(), stroke == 0);
        QVERIFY(cv::countNonZero(part.fill) > 0);
        QVERIFY(fresh.largest_bitmap_pixels() <= region.area());

        const cv::Rect larger(region.x - 37, region.y - 23, region.width + 211, region.height + 50);
        const TextCoverage around = fresh.coverage(text, bundled_font(), size, stroke, larger);
        const cv::Rect inside = region - larger.tl();
        QVERIFY(same_pixels(part.fill, around.fill(inside)));
        if (stroke > 0) {
            QVERIFY(same_pixels(part.outline, around.outline(inside)));
        }
        // Across the edge of the first strip, 16384 columns into the part of the first glyph.
        if (region.width > 16384) {
            const cv::Rect edge(region.x + 16384 - 40, region.y, 80, region.height);
            const TextCoverage small = fresh.coverage(text, bundled_font(), size, stroke, edge);
            QVERIFY(same_pixels(small.fill, part.fill(edge - region.tl())));
        }
    }

    void a_strip_starting_inside_a_glyph_lies_where_the_whole_text_has_it_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("stroke");
        QTest::addColumn<cv::Size>("strip");
        // Against the whole image where it is small enough, else against the rows around the
        // strip over the image's whole width.
        QTest::addColumn<bool>("whole_height");
        QTest::newRow("glyphs too large to keep, outlined")
            << 1200 << 3 << cv::Size(1500, 40) << true;
        QTest::newRow("wider than FreeType's spans") << 65535 << 0 << cv::Size(40000, 6) << false;
        QTest::newRow("wider than FreeType's spans, outlined")
            << 65535 << 2 << cv::Size(20000, 4) << false;
    }
    void a_strip_starting_inside_a_glyph_lies_where_the_whole_text_has_it() {
        // Glyphs too large to keep are rendered straight into the region asked for, strip by
        // strip. A region that starts partway into a glyph, not where one begins, must see each
        // glyph where the whole text's image has it, in both passes.
        QFETCH(int, size);
        QFETCH(int, stroke);
        QFETCH(cv::Size, strip);
        QFETCH(bool, whole_height);
        const QString text = QStringLiteral("08:提");
        TextRenderer renderer;
        const TextBox box = renderer.measure(text, bundled_font(), size);
        const int width = box.left + box.right;
        const int height = box.top + box.bottom;
        // A third of the way into the 8 (the pen stands at the 0's right end when the 8 starts),
        // halfway down the image.
        const int into_8 = renderer.measure("0", bundled_font(), size).right +
                           renderer.measure("8", bundled_font(), size).right / 3;
        const cv::Rect region(cv::Point(into_8, height / 2 - strip.height / 2), strip);
        const cv::Rect whole = whole_height ? cv::Rect(0, 0, width, height)
                                            : cv::Rect(0, region.y - 17, width, strip.height + 34);

        const TextCoverage part = renderer.coverage(text, bundled_font(), size, stroke, region);
        const TextCoverage all = renderer.coverage(text, bundled_font(), size, stroke, whole);
        QCOMPARE(part.origin, region.tl());
        QCOMPARE(part.fill.size(), strip);
        // Ink and background both, so that a strip laid elsewhere cannot match by chance.
        double least = 0;
        double most = 0;
        cv::minMaxLoc(part.fill, &least, &most);
        QCOMPARE(least, 0.0);
        QCOMPARE(most, 255.0);
        const cv::Rect inside = region - all.origin;
        QVERIFY(same_pixels(part.fill, all.fill(inside)));
        QCOMPARE(part.outline.empty(), stroke == 0);
        if (stroke > 0) {
            QVERIFY(same_pixels(part.outline, all.outline(inside)));
        }
    }

    void a_text_longer_than_any_frame_measures_without_overflow() {
        // Forty thousand ems of 65535 pixels: more pixels than an int holds, measured as a box
        // that still adds up to a positive width.
        const QString text(40000, QChar(0x63D0));  // 提
        TextRenderer renderer;
        const TextBox box = renderer.measure(text, bundled_font(), 65535);
        QVERIFY(box.right >= (1 << 29));
        QVERIFY(box.left + box.right > 0);
        QVERIFY(box.top + box.bottom > 0);
        const TextCoverage corner =
            renderer.coverage(text, bundled_font(), 65535, 0, cv::Rect(0, 40000, 64, 64));
        QCOMPARE(corner.width, box.left + box.right);
        QCOMPARE(corner.fill.size(), cv::Size(64, 64));
    }

    void preparing_glyphs_never_changes_a_coverage_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("kept glyphs") << 80;
        QTest::newRow("glyphs too large to keep") << 900;
    }
    void preparing_glyphs_never_changes_a_coverage() {
        QFETCH(int, size);
        const QString text = QStringLiteral("0123456789:现在时间");
        TextRenderer prepared;
        prepared.prepare_glyphs(text, bundled_font(), size, 3);
        TextRenderer plain;
        const cv::Rect region(0, 0, 1200, 1000);
        const TextCoverage a = prepared.coverage("12:59", bundled_font(), size, 3, region);
        const TextCoverage b = plain.coverage("12:59", bundled_font(), size, 3, region);
        QVERIFY(same_pixels(a.fill, b.fill));
        QVERIFY(same_pixels(a.outline, b.outline));
        // Glyphs too large to keep are left for the region that shows them.
        QCOMPARE(prepared.largest_bitmap_pixels() <= region.area(), true);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 prepared.prepare_glyphs(text, "/no/such/font.ttf", size, 0));
    }

    void spaces_measure_their_advance_and_draw_nothing() {
        TextRenderer renderer;
        const TextBox box = renderer.measure("   ", bundled_font(), 50);
        QCOMPARE(box.left, 0);
        QVERIFY(box.right > 0);
        // No ink: top and bottom are both the baseline, the font's ascender below the origin.
        QVERIFY(box.top > 0);
        QCOMPARE(box.bottom, box.top);
        const TextImage image = renderer.draw("   ", bundled_font(), 50, {1, 1, 1}, {2, 2, 2}, 3);
        QCOMPARE(image.width, box.right);
        QCOMPARE(image.height, 2 * box.top);
        QVERIFY(ink_rect(image.rgba).empty());
    }

    void an_empty_text_gives_an_empty_image() {
        TextRenderer renderer;
        const TextBox box = renderer.measure(QString(), bundled_font(), 50);
        QCOMPARE(box.left + box.right, 0);
        QCOMPARE(box.top + box.bottom, 0);
        const TextImage image = renderer.draw(QString(), bundled_font(), 50, {1, 1, 1}, {}, 2);
        QCOMPARE(image.width, 0);
        QCOMPARE(image.height, 0);
        QVERIFY(image.rgba.empty());
    }

    void the_caches_never_change_a_result() {
        TextRenderer warm;
        const QString font = bundled_font();
        const TextImage first = warm.draw("12:34:56", font, 120, {250, 10, 10}, {0, 0, 0}, 3);
        // Other sizes, outlines and texts in between fill the caches with neighbours.
        warm.draw("12:34:56", font, 121, {1, 2, 3}, {4, 5, 6}, 2);
        warm.draw(QStringLiteral("现在时间"), font, 120, {1, 2, 3}, {4, 5, 6}, 3);
        warm.measure("99", font, 300);
        const TextImage again = warm.draw("12:34:56", font, 120, {250, 10, 10}, {0, 0, 0}, 3);
        TextRenderer cold;
        const TextImage fresh = cold.draw("12:34:56", font, 120, {250, 10, 10}, {0, 0, 0}, 3);
        QVERIFY(same_pixels(first.rgba, again.rgba));
        QVERIFY(same_pixels(first.rgba, fresh.rgba));
    }

    void a_font_that_cannot_be_loaded_names_its_file_data() {
        QTest::addColumn<QString>("font");
        QTest::addColumn<int>("size");
        QTest::newRow("missing file")
            << QStringLiteral(LUMORA_TEST_BUILD_DIR "/no-such-font.ttf") << 40;
        QTest::newRow("not a font")
            << QStringLiteral(LUMORA_PROGRAM_DIR "/default_images.jpg") << 40;
        QTest::newRow("size zero") << bundled_font() << 0;
    }
    void a_font_that_cannot_be_loaded_names_its_file() {
        QFETCH(QString, font);
        QFETCH(int, size);
        TextRenderer renderer;
        try {
            renderer.draw("12", font, size, {1, 1, 1}, {}, 0);
            QFAIL("no error");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromStdString(error.what()).contains(font), error.what());
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, renderer.measure("12", font, size));
    }

    // A path that is not a regular font file is refused before FreeType sees it, at once (a
    // pipe does not block, a device is not read), with the reason the window reports.
    void a_font_that_is_no_regular_file_is_refused_data() {
        QTest::addColumn<QString>("kind");
        add_refused_path_rows();
    }
    void a_font_that_is_no_regular_file_is_refused() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString font = dir.filePath("font.ttf");
        QVERIFY(lay_refused_path(kind, font, kLargestFontFileBytes));
        TextRenderer renderer;
        try {
            renderer.measure("12", font, 40);
            QFAIL("no error");
        } catch (const FontFileRefused& error) {
            QCOMPARE(error.refusal().reason(true), refused_path_reason(kind, true, "256"));
            const QString what = QString::fromStdString(error.what());
            QVERIFY2(what.contains(font) && what.contains(refused_path_reason(kind, false, "256")),
                     error.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestTextImage)
#include "tst_text_image.moc"
