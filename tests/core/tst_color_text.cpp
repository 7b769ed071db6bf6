/*
 * Checks the colour text helpers on Rgb values: the six-digit lower-case hex form, the stroke
 * button style sheet built on it, and the parenthesised triple. The hex test is data-driven, and
 * its rows pin the edge cases: two digits for each channel, no clamping above 255, and a negative
 * channel written as 00.
 */
#include <QTest>

#include "core/color_text.h"

using namespace lumora;

class TestColorText : public QObject {
    Q_OBJECT

private slots:
    void hex_text_data() {
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        QTest::addColumn<QString>("hex");
        QTest::newRow("orange") << 255 << 128 << 0 << "ff8000";
        QTest::newRow("black") << 0 << 0 << 0 << "000000";
        QTest::newRow("white") << 255 << 255 << 255 << "ffffff";
        QTest::newRow("pure green") << 0 << 255 << 0 << "00ff00";
        // 15, 1 and 16 give f, 1 and 10, so the first two each gain a leading zero to keep two
        // digits per channel.
        QTest::newRow("one digit is padded") << 15 << 1 << 16 << "0f0110";
        // 256 is written as its three hex digits 100, so the text grows to seven characters
        // instead of being clamped to ff.
        QTest::newRow("above 255 is not cut") << 256 << 0 << 0 << "1000000";
        QTest::newRow("negative counts as 0") << -5 << 10 << 0 << "000a00";
    }

    void hex_text() {
        QFETCH(int, red);
        QFETCH(int, green);
        QFETCH(int, blue);
        QFETCH(QString, hex);
        QCOMPARE(color_hex_text(Rgb{red, green, blue}), hex);
    }

    void stroke_button_style_sheet_has_no_blank_after_the_semicolon() {
        // The exact comparison fixes the separator: font size, a semicolon with no blank, then the
        // colour as # plus the hex text.
        QCOMPARE(stroke_button_style_sheet(Rgb{255, 128, 0}),
                 QString("font-size: 16px;color: #ff8000"));
        QCOMPARE(stroke_button_style_sheet(Rgb{0, 0, 0}),
                 QString("font-size: 16px;color: #000000"));
    }

    void triple_text_is_written_as_the_diagnostic_lines_write_it() {
        QCOMPARE(color_triple_text(Rgb{0, 0, 255}), QString("(0, 0, 255)"));
    }
};

QTEST_GUILESS_MAIN(TestColorText)
#include "tst_color_text.moc"
