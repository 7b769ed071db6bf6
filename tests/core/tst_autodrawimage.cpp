/*
 * Checks AutoDrawImage's font-size search, text placement and signals, mostly against
 * FakeTextSource (whose box per size each test chooses) and twice with the bundled font through
 * the real renderer. emissions_of connects lambdas to both signals and runs image_data; the slots
 * have run by the time it returns, so its vector lists the emissions in order. pick then takes the
 * emission that carries the layout's text. The rows pin a search that steps 103, 106, ... up to
 * the first size whose extent overflows the frame width or the layout's height band. The chosen
 * size is that size less one, times 0.9, 0.8 or 0.7, and the image is centred, then scaled by the
 * preview ratios.
 */
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <optional>
#include <vector>

#include "core/autodrawimage.h"
#include "core/fake_text_source.h"
#include "core/program_files.h"

using namespace lumora;
using lumora::testing::FakeTextSource;

namespace {

const QString kCountdown = QStringLiteral("00:10:00");
const QString kReminder = QStringLiteral("开场介绍");
const QString kFont = QStringLiteral("countdown.ttf");
const QString kFontCn = QStringLiteral("reminder.ttf");
// The text and outline colours differ, so each drawing call can show which colour reached which
// parameter. The fake fills its images with the text colour, which is why pixel checks compare
// with (10, 20, 30).
constexpr Rgb kTextColor{10, 20, 30};
constexpr Rgb kStrokeColor{200, 100, 50};

// One emission as the test saw it: the signal's name, followed by its four arguments.
struct Emission {
    QString signal;
    QImage image;
    int font_size = 0;
    QPointF position;
    QString marker;
};

// Runs image_data and returns every emission in the order the slots saw them.
std::vector<Emission> emissions_of(AutoDrawImage& renderer) {
    std::vector<Emission> seen;
    // The lambdas hold `seen` by reference and stay connected after this function returns. A
    // second call on the same renderer must therefore follow renderer.disconnect(), or the earlier
    // lambdas would write into a vector that no longer exists.
    QObject::connect(&renderer, &AutoDrawImage::time_text_signal,
                     [&seen](const QImage& image, int size, QPointF pos, const QString& marker) {
                         seen.push_back({"time_text_signal", image, size, pos, marker});
                     });
    QObject::connect(&renderer, &AutoDrawImage::explanation_signal,
                     [&seen](const QImage& image, int size, QPointF pos, const QString& marker) {
                         seen.push_back({"explanation_signal", image, size, pos, marker});
                     });
    renderer.image_data();
    return seen;
}

// "alone" passes no reminder, so only the countdown text is made. The other layouts pass
// kReminder; "countdown" then checks the upper text and "reminder" the lower one.
std::optional<QString> reminder_for(const QString& layout) {
    return layout == "alone" ? std::nullopt : std::optional<QString>(kReminder);
}

// The emission that carries the text of `layout`: "alone", "countdown" (with a reminder) or
// "reminder".
Emission pick(const std::vector<Emission>& seen, const QString& layout) {
    const QString signal = layout == "reminder" ? "explanation_signal" : "time_text_signal";
    for (const Emission& emission : seen) {
        if (emission.signal == signal) {
            return emission;
        }
    }
    // With no match this returns a default Emission (font size 0, null image), which fails the
    // comparisons that follow.
    return {};
}

QString text_of(const QString& layout) {
    return layout == "reminder" ? kReminder : kCountdown;
}

// Sizes the source measured `text` at, in order.
std::vector<int> sizes_measured(const FakeTextSource& source, const QString& text) {
    std::vector<int> sizes;
    // The fake records every measure, search steps and the placement measure alike, so the last
    // matching entry is the placement's.
    for (const auto& call : source.measured) {
        if (call.text == text) {
            sizes.push_back(call.font_size);
        }
    }
    return sizes;
}

}  // namespace

class TestAutoDrawImage : public QObject {
    Q_OBJECT

private slots:
    // A text that overflows every band from 103 on and whose text image is w x 100 at the chosen
    // size. Its ink reaches 10 pixels left of the origin, so its extent (right - left) is 20
    // wider than the image (left + right) that placement must centre.
    void placement_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QPointF>("percentage");
        QTest::addColumn<int>("image_width");
        QTest::addColumn<int>("font_size");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QSize>("preview");

        const QPointF one(1, 1);
        const QPointF half(0.5, 0.5);
        // Every size from 103 on overflows, so the search ends at 103 and chooses int(102 *
        // factor): 91, 81 or 71. For "countdown", x = (1280 - 600) / 2 = 340 and y = (480 - 100) /
        // 2 = 190 in the top two thirds. "reminder" centres in the bottom third: (240 - 100) / 2 +
        // 480 = 550.
        QTest::newRow("alone") << "alone" << one << 600 << 91 << QPointF(340, 310)
                               << QSize(600, 100);
        QTest::newRow("countdown")
            << "countdown" << one << 600 << 81 << QPointF(340, 190) << QSize(600, 100);
        QTest::newRow("reminder") << "reminder" << one << 600 << 71 << QPointF(340, 550)
                                  << QSize(600, 100);
        QTest::newRow("alone, half")
            << "alone" << half << 600 << 91 << QPointF(170, 155) << QSize(300, 50);
        QTest::newRow("countdown, half")
            << "countdown" << half << 600 << 81 << QPointF(170, 95) << QSize(300, 50);
        QTest::newRow("reminder, half")
            << "reminder" << half << 600 << 71 << QPointF(170, 275) << QSize(300, 50);
        // (1280 - 601) / 2 = 339.5, halved to 169.75: the position keeps its fraction, while the
        // preview width comes out as a whole 300.
        QTest::newRow("odd margin keeps its half pixel")
            << "alone" << half << 601 << 91 << QPointF(169.75, 155) << QSize(300, 50);
        // A 1500-wide image centres at (1280 - 1500) / 2 = -110; placement does not pull it back
        // into the frame.
        QTest::newRow("wider than the frame: negative x")
            << "reminder" << one << 1500 << 71 << QPointF(-110, 550) << QSize(1500, 100);
        QTest::newRow("unequal ratios")
            << "countdown" << QPointF(0.25, 0.5) << 600 << 81 << QPointF(85, 95) << QSize(150, 50);
        // At 0.001, 600 x 100 is under a pixel on both sides, so the image is null, yet the
        // position is still scaled: 340 x 0.001 = 0.34.
        QTest::newRow("preview side below one pixel is null")
            << "alone" << QPointF(0.001, 0.001) << 600 << 91 << QPointF(0.34, 0.31) << QSize(0, 0);
    }

    void placement() {
        QFETCH(QString, layout);
        QFETCH(QPointF, percentage);
        QFETCH(int, image_width);
        QFETCH(int, font_size);
        QFETCH(QPointF, position);
        QFETCH(QSize, preview);

        // Below 103 the extent is image_width + 20 by 40, while the image is image_width by 100.
        // The expected x values are worked from the image width.
        FakeTextSource source([image_width](const QString&, const QString&, int size) {
            return size >= 103 ? TextBox{0, 0, 100000, 100000}
                               : TextBox{-10, 30, image_width + 10, 70};
        });
        AutoDrawImage renderer(kCountdown, reminder_for(layout), QSize(1280, 720), percentage,
                               kFont, kFontCn, kTextColor, kStrokeColor, 2, &source);
        const Emission emission = pick(emissions_of(renderer), layout);

        QCOMPARE(emission.font_size, font_size);
        QCOMPARE(emission.position, position);
        QCOMPARE(emission.image.size(), preview);
        // A null image must match an empty expected size; the pixel check below runs only on a
        // real image.
        QCOMPARE(emission.image.isNull(), preview.isEmpty());
        if (!emission.image.isNull()) {
            // The image owns its pixels: the source's buffer is gone by now.
            QCOMPARE(emission.image.pixelColor(0, 0), QColor(10, 20, 30));
        }
    }

    // The fake's extent is (int(a * size), int(b * size)) whatever the box's offsets.
    void size_search_data() {
        QTest::addColumn<QSize>("resolution");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("font_size");

        const QSize hd(1280, 720);
        // At 127 the extent is exactly 1270, so the search goes on. 130 gives 1300, which
        // overflows, and int(129 * 0.9) = 116.
        QTest::newRow("width equal to the frame goes on")
            << QSize(1270, 720) << "alone" << 10.0 << 0.0 << 0 << 0 << 130 << 116;
        // The countdown band is 480 high: 160 x 3 = 480 goes on, 163 gives 489, and int(162 * 0.8)
        // = 129.
        QTest::newRow("height equal to two thirds goes on")
            << hd << "countdown" << 1.0 << 3.0 << 0 << 0 << 163 << 129;
        QTest::newRow("height equal to a third goes on")
            << hd << "reminder" << 1.0 << 1.5 << 0 << 0 << 163 << 113;
        QTest::newRow("whole frame height bounds the text alone")
            << hd << "alone" << 1.0 << 4.0 << 0 << 0 << 181 << 162;
        // int(12.1 * 103) = 1246 fits in 1280, but int(12.1 * 106) = 1282 does not. The three
        // layouts differ only in their factor: 94, 84 and 73.
        QTest::newRow("106 alone") << hd << "alone" << 12.1 << 0.0 << 0 << 0 << 106 << 94;
        QTest::newRow("106 countdown") << hd << "countdown" << 12.1 << 0.0 << 0 << 0 << 106 << 84;
        QTest::newRow("106 reminder") << hd << "reminder" << 12.1 << 0.0 << 0 << 0 << 106 << 73;
        QTest::newRow("250 alone")
            << QSize(1249, 720) << "alone" << 5.0 << 0.0 << 0 << 0 << 250 << 224;
        QTest::newRow("250 countdown")
            << QSize(1249, 720) << "countdown" << 5.0 << 0.0 << 0 << 0 << 250 << 199;
        QTest::newRow("250 reminder")
            << QSize(1249, 720) << "reminder" << 5.0 << 0.0 << 0 << 0 << 250 << 174;
        // The box's image is taller than the frame from 103 on, yet the extent (5 x size by 0.5 x
        // size) first overflows at 259 (1295 wide). That gives int(258 * 0.9) = 232.
        QTest::newRow("extent, not image size, is compared")
            << hd << "alone" << 5.0 << 0.5 << -50 << 500 << 259 << 232;
    }

    void size_search() {
        QFETCH(QSize, resolution);
        QFETCH(QString, layout);
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, result);
        QFETCH(int, font_size);

        FakeTextSource source([=](const QString&, const QString&, int size) {
            return TextBox{left, top, left + static_cast<int>(a * size),
                           top + static_cast<int>(b * size)};
        });
        AutoDrawImage renderer(kCountdown, reminder_for(layout), resolution, QPointF(1, 1), kFont,
                               kFontCn, kTextColor, kStrokeColor, 0, &source);
        const Emission emission = pick(emissions_of(renderer), layout);
        QCOMPARE(emission.font_size, font_size);

        // The search measures 103, 106, ... up to the result, then placement measures once at
        // the chosen size.
        std::vector<int> expected;
        // The search measures every step, including the overflowing result, but never a size past
        // it.
        for (int size = 103; size <= result; size += 3) {
            expected.push_back(size);
        }
        expected.push_back(font_size);
        QCOMPARE(sizes_measured(source, text_of(layout)), expected);
    }

    // A text with no extent at any size ends the search at the first size above max(W, H).
    void blank_text_cap_data() {
        QTest::addColumn<QSize>("resolution");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("font_size");

        // Since nothing ever overflows, the cap ends the search. For 1280 the first step above it
        // is 103 + 3 x 393 = 1282, and int(1281 * 0.9) = 1152.
        QTest::newRow("landscape, alone") << QSize(1280, 720) << "alone" << 1282 << 1152;
        QTest::newRow("portrait, reminder") << QSize(540, 960) << "reminder" << 961 << 672;
        QTest::newRow("2560x1440, countdown") << QSize(2560, 1440) << "countdown" << 2563 << 2049;
        // With no frame, 103 is already above the cap of 0, so the search measures nothing and the
        // size is int(102 * 0.9) = 91.
        QTest::newRow("no frame at all") << QSize(0, 0) << "alone" << 103 << 91;
    }

    void blank_text_cap() {
        QFETCH(QSize, resolution);
        QFETCH(QString, layout);
        QFETCH(int, result);
        QFETCH(int, font_size);

        FakeTextSource source([](const QString&, const QString&, int) { return TextBox{}; });
        AutoDrawImage renderer(kCountdown, reminder_for(layout), resolution, QPointF(1, 1), kFont,
                               kFontCn, kTextColor, kStrokeColor, 0, &source);
        const std::vector<Emission> seen = emissions_of(renderer);
        const Emission emission = pick(seen, layout);
        QCOMPARE(emission.font_size, font_size);
        // A text with no extent yields a null image.
        QVERIFY(emission.image.isNull());
        // Only "alone" has no reminder, hence one emission instead of two.
        QCOMPARE(seen.size(), std::size_t{layout == "alone" ? 1u : 2u});

        // Search sizes, then the placement measure at the chosen size.
        std::vector<int> sizes = sizes_measured(source, text_of(layout));
        sizes.pop_back();
        // (result - 103) / 3 counts the steps below result, so the capping size itself is never
        // measured: 393 measures for 1282, and none for 103.
        QCOMPARE(sizes.size(), static_cast<std::size_t>((result - 103) / 3));
        const int cap = std::max(resolution.width(), resolution.height());
        QVERIFY(std::all_of(sizes.begin(), sizes.end(), [cap](int s) { return s <= cap; }));
    }

    void signal_order_and_markers_data() {
        QTest::addColumn<std::optional<QString>>("explanation");
        QTest::addColumn<QStringList>("signal_names");
        QTest::addColumn<QStringList>("markers");

        QTest::newRow("no reminder") << std::optional<QString>() << QStringList{"time_text_signal"}
                                     << QStringList{"only_one"};
        const QStringList both{"time_text_signal", "explanation_signal"};
        const QStringList markers{"more_than_one", "last_one"};
        QTest::newRow("short reminder")
            << std::optional<QString>(QStringLiteral("a")) << both << markers;
        // A reminder holding an empty string still counts as present; only nullopt drops the
        // second signal and changes the markers.
        QTest::newRow("empty reminder value")
            << std::optional<QString>(QString()) << both << markers;
    }

    void signal_order_and_markers() {
        QFETCH(std::optional<QString>, explanation);
        QFETCH(QStringList, signal_names);
        QFETCH(QStringList, markers);

        FakeTextSource source([](const QString&, const QString&, int size) {
            return TextBox{0, 0, size * 20, size};
        });
        AutoDrawImage renderer(kCountdown, explanation, QSize(1280, 720), QPointF(0.5, 0.5), kFont,
                               kFontCn, kTextColor, kStrokeColor, 0, &source);
        // Slots have run by the time image_data returns; a second run repeats the first.
        for (int run = 0; run < 2; ++run) {
            const std::vector<Emission> seen = emissions_of(renderer);
            QStringList seen_signals;
            QStringList seen_markers;
            for (const Emission& emission : seen) {
                seen_signals << emission.signal;
                seen_markers << emission.marker;
            }
            QCOMPARE(seen_signals, signal_names);
            QCOMPARE(seen_markers, markers);
            // This drops the current run's lambdas, whose vector ends with the iteration, before
            // the next emissions_of connects new ones.
            renderer.disconnect();
        }
    }

    void fonts_colours_and_outline_reach_each_text() {
        FakeTextSource source([](const QString&, const QString&, int size) {
            return TextBox{0, 0, size * 20, size};
        });
        AutoDrawImage renderer(kCountdown, kReminder, QSize(1280, 720), QPointF(1, 1), kFont,
                               kFontCn, kTextColor, kStrokeColor, 3, &source);
        emissions_of(renderer);

        for (const auto& call : source.measured) {
            // The countdown goes to kFont and the reminder to kFontCn. The renderer gets distinct
            // files, so a swap would show here.
            QCOMPARE(call.font_file, call.text == kCountdown ? kFont : kFontCn);
        }
        // Exactly one drawing per text, since full draws and region draws are both recorded in
        // `drawn`.
        QCOMPARE(source.drawn.size(), std::size_t{2});
        for (const auto& call : source.drawn) {
            QCOMPARE(call.font_file, call.text == kCountdown ? kFont : kFontCn);
            QCOMPARE(call.text_color, kTextColor);
            QCOMPARE(call.stroke_fill_color, kStrokeColor);
            QCOMPARE(call.stroke_width, 3);
        }
    }

    // Both texts are finished before the first emission, so any failure emits nothing.
    void failure_emits_nothing_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("failing_text");
        QTest::addColumn<bool>("in_draw");

        QTest::newRow("alone, measure") << "alone" << kCountdown << false;
        QTest::newRow("alone, draw") << "alone" << kCountdown << true;
        // The countdown fails while a reminder is present, so the reminder's signal does not go
        // out either.
        QTest::newRow("countdown measure, with reminder") << "countdown" << kCountdown << false;
        QTest::newRow("reminder measure") << "reminder" << kReminder << false;
        QTest::newRow("reminder draw") << "reminder" << kReminder << true;
    }

    void failure_emits_nothing() {
        QFETCH(QString, layout);
        QFETCH(QString, failing_text);
        QFETCH(bool, in_draw);

        FakeTextSource source([](const QString&, const QString&, int size) {
            return TextBox{0, 0, size * 20, size};
        });
        source.failing_text = failing_text;
        source.fail_draw = in_draw;
        source.fail_measure = !in_draw;
        AutoDrawImage renderer(kCountdown, reminder_for(layout), QSize(1280, 720), QPointF(1, 1),
                               kFont, kFontCn, kTextColor, kStrokeColor, 0, &source);
        QSignalSpy time_spy(&renderer, &AutoDrawImage::time_text_signal);
        QSignalSpy explanation_spy(&renderer, &AutoDrawImage::explanation_signal);
        // The exception passes out of image_data, and the spies confirm that no signal went out
        // before it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, renderer.image_data());
        QCOMPARE(time_spy.count(), 0);
        QCOMPARE(explanation_spy.count(), 0);
    }

    // A long text, whose text image at the chosen size is far larger than the largest frame:
    // only the part that the scene shows is drawn, at the preview's scale, and the reported
    // position is still that of the whole image.
    void a_long_text_is_drawn_only_where_the_scene_shows_it_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QPointF>("percentage");
        QTest::newRow("reminder, preview ratio") << "reminder" << QPointF(0.3, 0.3);
        QTest::newRow("alone, unequal ratios") << "alone" << QPointF(0.25, 0.4);
        QTest::newRow("countdown, unscaled") << "countdown" << QPointF(1, 1);
    }
    void a_long_text_is_drawn_only_where_the_scene_shows_it() {
        QFETCH(QString, layout);
        QFETCH(QPointF, percentage);
        // 600 x 7 / 3 pixels per pixel of size (over 40000 x 160 at the chosen size), overflowing
        // every band from 103 on.
        FakeTextSource source([](const QString&, const QString&, int size) {
            // Below 103 the extent is 600 x size wide by 2 x size - size / 3 high, so every chosen
            // size is far wider than any frame.
            return size >= 103 ? TextBox{0, 0, 100000, 100000}
                               : TextBox{0, size / 3, 600 * size, 2 * size};
        });
        const QSize resolution(1280, 720);
        AutoDrawImage renderer(kCountdown, reminder_for(layout), resolution, percentage, kFont,
                               kFontCn, kTextColor, kStrokeColor, 8, &source);
        const Emission emission = pick(emissions_of(renderer), layout);
        QVERIFY(!emission.image.isNull());

        // The scene is the frame scaled by the ratios. `drawn` is where the emitted part lands:
        // the whole image's reported position moved by the image's offset.
        const QRectF scene(0, 0, 1280 * percentage.x(), 720 * percentage.y());
        const QRectF drawn(emission.position + emission.image.offset(),
                           QSizeF(emission.image.size()));
        // Within the scene, give or take the pixel that rounding the scene's edges adds.
        QVERIFY(scene.adjusted(-1, -1, 1, 1).contains(drawn));
        // The part must span the scene's whole width, since the text runs far past both sides.
        QVERIFY(drawn.width() >= scene.width() - 1);
        // Drawn at about the preview's scale (the larger of its ratios), over about that part
        // alone; never the whole.
        QCOMPARE(source.regions.size(), source.drawn.size());
        const auto call = std::find_if(source.drawn.begin(), source.drawn.end(),
                                       [&](const auto& c) { return c.text == text_of(layout); });
        QVERIFY(call != source.drawn.end());
        const cv::Rect region = source.regions[std::size_t(call - source.drawn.begin())];
        // The drawn region is at most about twice the shown area, so the whole text image was
        // never drawn.
        QVERIFY(region.area() <= 2 * (drawn.width() + 2) * (drawn.height() + 2));
        // The outline scaled with the size, never below a pixel.
        QCOMPARE(call->stroke_width,
                 std::max(1, int(std::lround(8.0 * call->font_size / emission.font_size))));
        QCOMPARE(emission.image.pixelColor(0, 0), QColor(10, 20, 30));
    }

    void a_long_text_that_stays_in_its_band_is_searched_in_few_measures_data() {
        QTest::addColumn<int>("overflow_from");  // the first size whose extent overflows
        QTest::addColumn<int>("result");
        QTest::newRow("overflows half-way") << 700 << 700;
        // 700 = 103 + 3 x 199 is a step of the search; 701 is not, so the first overflowing step
        // is 703.
        QTest::newRow("overflows between two steps") << 701 << 703;
        QTest::newRow("never overflows") << 100000 << 1282;
    }
    void a_long_text_that_stays_in_its_band_is_searched_in_few_measures() {
        // Every measure of a long text costs its length: past a budget of characters the sizes
        // left are halved, with the result that stepping through them gives for an extent that
        // grows with the size.
        QFETCH(int, overflow_from);
        QFETCH(int, result);
        FakeTextSource source([overflow_from](const QString&, const QString&, int size) {
            // Below overflow_from the extent is size / 10 each way, well inside 1280 x 720, so
            // only the jump to 5000 wide ends the search. Without a jump, the cap ends it at 1282.
            return TextBox{0, 0, size >= overflow_from ? 5000 : size / 10, size / 10};
        });
        const QString long_text(200000, QChar(0x200B));  // zero-width spaces
        const int found = AutoDrawImage::zoom(source, AutoDrawImage::kStartFontSize, kFont,
                                              long_text, 1.0, QSize(1280, 720));
        QCOMPARE(found, result);
        // This is checked before the second zoom call, since source.measured keeps growing across
        // both calls.
        QVERIFY(source.measured.size() <= 16);
        // The short text steps through the sizes one by one and must land where the halving search
        // did.
        const int stepped = AutoDrawImage::zoom(source, AutoDrawImage::kStartFontSize, kFont,
                                                QStringLiteral("00:10"), 1.0, QSize(1280, 720));
        QCOMPARE(stepped, result);
    }

    // The bundled font through the real renderer. Pinned sizes, and independently: the result
    // overflows its band and the size before it does not.
    void real_font_size_search_data() {
        QTest::addColumn<QSize>("resolution");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("font_size");

        const QSize hd(1280, 720);
        const QSize qhd(2560, 1440);
        QTest::newRow("1280x720 alone") << hd << "alone" << 299;
        QTest::newRow("1280x720 countdown") << hd << "countdown" << 266;
        QTest::newRow("1280x720 reminder") << hd << "reminder" << 184;
        QTest::newRow("2560x1440 alone") << qhd << "alone" << 602;
        QTest::newRow("2560x1440 countdown") << qhd << "countdown" << 535;
        QTest::newRow("2560x1440 reminder") << qhd << "reminder" << 371;
    }

    void real_font_size_search() {
        QFETCH(QSize, resolution);
        QFETCH(QString, layout);
        QFETCH(int, font_size);

        const QString font = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
        FontTextSource source;
        AutoDrawImage renderer(kCountdown, reminder_for(layout), resolution, QPointF(1, 1), font,
                               font, kTextColor, kStrokeColor, 0, &source);
        const Emission emission = pick(emissions_of(renderer), layout);

        // Each layout's share of the frame height, and the factor that turns the overflowing size
        // into the chosen one.
        const double rate = layout == "alone" ? 1.0 : layout == "countdown" ? 2.0 / 3.0 : 1.0 / 3.0;
        const double factor = layout == "alone" ? 0.9 : layout == "countdown" ? 0.8 : 0.7;
        const QString text = text_of(layout);
        TextRenderer renderer_alone;
        const auto overflows = [&](int size) {
            const TextBox box = renderer_alone.measure(text, font, size);
            return box.right - box.left > resolution.width() ||
                   box.bottom - box.top > resolution.height() * rate;
        };
        // An independent recount of the search: the first overflowing step from 103 in threes.
        int result = 103;
        while (!overflows(result)) {
            result += 3;
        }
        // result > 103 makes result - 3 a measured step, so the next check compares two sizes the
        // search actually tried.
        QVERIFY(result > 103);
        QVERIFY(overflows(result) && !overflows(result - 3));
        QCOMPARE(emission.font_size, static_cast<int>((result - 1) * factor));
        QCOMPARE(emission.font_size, font_size);

        // At the preview ratio (1, 1) the image is the text image of the chosen size.
        const TextBox box = renderer_alone.measure(text, font, emission.font_size);
        // At ratio (1, 1) the preview is unscaled, so its size is the box's image size, left +
        // right by top + bottom.
        QCOMPARE(emission.image.size(), QSize(box.left + box.right, box.top + box.bottom));
        QCOMPARE(emission.position.x(), (resolution.width() - emission.image.width()) / 2.0);
    }

    void real_font_empty_text_ends_at_the_cap() {
        const QString font = default_font_file(QStringLiteral(LUMORA_PROGRAM_DIR));
        // Built without a text source argument, with an empty countdown and no reminder.
        AutoDrawImage renderer(QString(), std::nullopt, QSize(1280, 720), QPointF(0.5, 0.5), font,
                               font, kTextColor, kStrokeColor, 2);
        const std::vector<Emission> seen = emissions_of(renderer);
        QCOMPARE(seen.size(), std::size_t{1});
        // The cap of max(1280, 720) ends the search at 1282, and int(1281 * 0.9) = 1152, as with
        // the fake's blank text.
        QCOMPARE(seen[0].font_size, 1152);
        QVERIFY(seen[0].image.isNull());
        // A zero-size image centred in 1280 x 720 sits at (640, 360), halved by the ratios to
        // (320, 180).
        QCOMPARE(seen[0].position, QPointF(320, 180));
    }
};

// The tests use only QImage and signals, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestAutoDrawImage)
#include "tst_autodrawimage.moc"
