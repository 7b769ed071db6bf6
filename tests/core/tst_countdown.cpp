/*
 * Checks two countdown helpers through Qt data-driven tests. gradient_color spreads num colours
 * from a start colour to an end colour, and text_time turns a second count into hour:minute:second
 * text. Each *_data function fills a table of named rows, and its partner fetches one row per run
 * and compares the result.
 */
#include <QTest>

#include "core/countdown.h"

using namespace lumora;

// Registers Rgb with Qt's meta-type system so that it can be a QTest column type and be read back
// with QFETCH.
Q_DECLARE_METATYPE(lumora::Rgb)

class TestCountdown : public QObject {
    Q_OBJECT

private slots:
    // The expected colours fit start + (end − start) × index / (num − 1) per component, rounded
    // half to even. With 100 colours, index 1 gives 255 × 1/99 ≈ 2.58, which rounds to 3 red, and
    // 252.42, which rounds to 252 blue. With 3 colours, 127.5 rounds to the even 128.
    void gradient_color_gives_the_worked_colours_data() {
        QTest::addColumn<Rgb>("start");
        QTest::addColumn<Rgb>("end");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("index");
        QTest::addColumn<Rgb>("expected");
        const Rgb blue{0, 0, 255};
        const Rgb red{255, 0, 0};
        QTest::newRow("100: first") << blue << red << 100 << 0 << blue;
        QTest::newRow("100: 1") << blue << red << 100 << 1 << Rgb{3, 0, 252};
        QTest::newRow("100: 2") << blue << red << 100 << 2 << Rgb{5, 0, 250};
        QTest::newRow("100: 49") << blue << red << 100 << 49 << Rgb{126, 0, 129};
        QTest::newRow("100: 50") << blue << red << 100 << 50 << Rgb{129, 0, 126};
        QTest::newRow("100: 98") << blue << red << 100 << 98 << Rgb{252, 0, 3};
        QTest::newRow("100: last") << blue << red << 100 << 99 << red;
        QTest::newRow("3: 127.5 goes to 128") << blue << red << 3 << 1 << Rgb{128, 0, 128};
        // Here 10.5, 20.5 and 30.5 round down to the even 10, 20 and 30, while in the next row
        // 11.5, 21.5 and 31.5 round up to 12, 22 and 32.
        QTest::newRow("3: halves go to even")
            << Rgb{10, 20, 30} << Rgb{11, 21, 31} << 3 << 1 << Rgb{10, 20, 30};
        QTest::newRow("3: odd halves go up")
            << Rgb{11, 21, 31} << Rgb{12, 22, 32} << 3 << 1 << Rgb{12, 22, 32};
        QTest::newRow("2: the two ends") << Rgb{1, 2, 3} << Rgb{4, 5, 6} << 2 << 1 << Rgb{4, 5, 6};
        QTest::newRow("1: start alone") << Rgb{1, 2, 3} << Rgb{4, 5, 6} << 1 << 0 << Rgb{1, 2, 3};
        // Each component is 255 × (1 − 2/4) = 127.5, which rounds to the even 128 just as rising
        // values do.
        QTest::newRow("falling components")
            << Rgb{255, 255, 255} << Rgb{0, 0, 0} << 5 << 2 << Rgb{128, 128, 128};
    }
    void gradient_color_gives_the_worked_colours() {
        QFETCH(Rgb, start);
        QFETCH(Rgb, end);
        QFETCH(int, num);
        QFETCH(int, index);
        QFETCH(Rgb, expected);
        const std::vector<Rgb> colours = gradient_color(start, end, num);
        QCOMPARE(colours.size(), static_cast<std::size_t>(num));
        QCOMPARE(colours[static_cast<std::size_t>(index)], expected);
        QCOMPARE(colours.front(), start);
        // A single colour is the start alone, so the last element equals start rather than end
        // only when num is 1.
        QCOMPARE(colours.back(), num == 1 ? start : end);
    }

    // Zero and negative counts both give an empty list instead of failing.
    void gradient_color_of_no_colours_is_empty() {
        QVERIFY(gradient_color({0, 0, 0}, {255, 255, 255}, 0).empty());
        QVERIFY(gradient_color({0, 0, 0}, {255, 255, 255}, -4).empty());
    }

    // Hours take as many digits as they need, with at least two, and minutes and seconds take two.
    // For example, 3725 = 1 × 3600 + 2 × 60 + 5 reads 01:02:05.
    void text_time_formats_hours_minutes_seconds_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("one second") << qint64(1) << "00:00:01";
        QTest::newRow("a minute less one") << qint64(59) << "00:00:59";
        QTest::newRow("one minute") << qint64(60) << "00:01:00";
        QTest::newRow("3725") << qint64(3725) << "01:02:05";
        QTest::newRow("a day less one") << qint64(86399) << "23:59:59";
        QTest::newRow("99 hours") << qint64(359999) << "99:59:59";
        QTest::newRow("hours have no bound") << qint64(360000) << "100:00:00";
        QTest::newRow("negative reads as zero") << qint64(-5) << "00:00:00";
    }
    void text_time_formats_hours_minutes_seconds() {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(text_time(seconds), expected);
    }
};

QTEST_GUILESS_MAIN(TestCountdown)
#include "tst_countdown.moc"
