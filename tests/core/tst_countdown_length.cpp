/*
 * Checks the helpers behind the countdown length boxes and the overlay size steps. total_seconds
 * and split_seconds convert between hour, minute and second boxes and a second count, and
 * text_time renders that count. The increment and decrement helpers move font sizes and capture
 * factors by fixed steps inside bounds. The capture-factor rows state exact doubles, so those rows
 * use LUMORA_COMPARE_EXACT instead of QCOMPARE, which compares doubles fuzzily.
 */
#include <QTest>

#include "core/countdown.h"
#include "core/countdown_length.h"
#include "core/overlay_size_steps.h"
#include "core/setting_bounds.h"
#include "support/exact.h"

using namespace lumora;

class TestCountdownLength : public QObject {
    Q_OBJECT

private slots:
    // Boxes are not held to clock ranges. 90 minutes is 5400 seconds, and three boxes of 999 give
    // 999 × 3600 + 999 × 60 + 999 = 3657339, which text_time shows as 1015:55:39.
    void boxes_give_length_and_text_data() {
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing set") << 0 << 0 << 0 << qint64(0) << "00:00:00";
        QTest::newRow("90 minutes") << 0 << 90 << 0 << qint64(5400) << "01:30:00";
        QTest::newRow("75 seconds") << 0 << 0 << 75 << qint64(75) << "00:01:15";
        QTest::newRow("100 hours") << 100 << 0 << 0 << qint64(360000) << "100:00:00";
        QTest::newRow("every box full") << 999 << 999 << 999 << qint64(3657339) << "1015:55:39";
    }

    void boxes_give_length_and_text() {
        QFETCH(int, hours);
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(total_seconds(hours, minutes, seconds), total);
        QCOMPARE(text_time(total), text);
    }

    // Splitting carries all the overflow into hours, so 3600000 seconds gives 1000 hours instead
    // of wrapping at a day.
    void split_fills_the_boxes_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("59") << qint64(59) << qint64(0) << qint64(0) << qint64(59);
        QTest::newRow("3600") << qint64(3600) << qint64(1) << qint64(0) << qint64(0);
        QTest::newRow("3725") << qint64(3725) << qint64(1) << qint64(2) << qint64(5);
        QTest::newRow("3600000") << qint64(3600000) << qint64(1000) << qint64(0) << qint64(0);
    }

    void split_fills_the_boxes() {
        QFETCH(qint64, total);
        QFETCH(qint64, hours);
        QFETCH(qint64, minutes);
        QFETCH(qint64, seconds);
        const HoursMinutesSeconds hms = split_seconds(total);
        QCOMPARE(hms.hours, hours);
        QCOMPARE(hms.minutes, minutes);
        QCOMPARE(hms.seconds, seconds);
    }

    // The rows show a step of 3 taken from any size above 10 and none from 10 or below. So 11
    // drops to 8 and then stays, 13 stops at 10, and 12 stops at 9.
    void font_size_decrements_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("reminder from 50")
            << 50 << QList<int>{47, 44, 41, 38, 35, 32, 29, 26, 23, 20, 17, 14, 11, 8, 8, 8};
        QTest::newRow("countdown from 80 ends at 8")
            << 80 << QList<int>{77, 74, 71, 68, 65, 62, 59, 56, 53, 50, 47, 44, 41,
                                38, 35, 32, 29, 26, 23, 20, 17, 14, 11, 8,  8};
        QTest::newRow("13 reaches 10") << 13 << QList<int>{10, 10};
        QTest::newRow("12 reaches 9") << 12 << QList<int>{9, 9};
        QTest::newRow("10 stays") << 10 << QList<int>{10};
    }

    // Each listed value comes from applying the decrement once more to the previous result, so the
    // repeated values at the end show the floor holding.
    void font_size_decrements() {
        QFETCH(int, start);
        QFETCH(QList<int>, steps);
        int size = start;
        for (int expected : steps) {
            size = font_size_decrement(size);
            QCOMPARE(size, expected);
        }
    }

    // An increment of 3 is clamped to kMaxFontSize. A size already at or beyond the bound yields
    // no value, which tells the caller there is nothing to grow.
    void font_size_increments_stop_at_the_bound_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<std::optional<int>>("after");
        QTest::newRow("launch size") << 80 << std::optional<int>(83);
        QTest::newRow("a full step to the bound")
            << kMaxFontSize - 3 << std::optional<int>(kMaxFontSize);
        QTest::newRow("a step past the bound ends on it")
            << kMaxFontSize - 1 << std::optional<int>(kMaxFontSize);
        QTest::newRow("at the bound") << kMaxFontSize << std::optional<int>();
        QTest::newRow("past the bound") << kMaxFontSize + 5 << std::optional<int>();
    }
    void font_size_increments_stop_at_the_bound() {
        QFETCH(int, start);
        QFETCH(std::optional<int>, after);
        QCOMPARE(font_size_increment(start), after);
    }

    void capture_size_increments_stop_at_the_bound_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<std::optional<double>>("after");
        // The capture factor grows by 0.01 per step and is clamped to kMaxCaptureFactor. Once the
        // factor is at or past the bound, no value is returned.
        QTest::newRow("launch factor") << 0.3 << std::optional<double>(0.31);
        QTest::newRow("a step past the bound ends on it")
            << kMaxCaptureFactor - 0.005 << std::optional<double>(kMaxCaptureFactor);
        QTest::newRow("at the bound") << kMaxCaptureFactor << std::optional<double>();
        QTest::newRow("past the bound") << 1e9 << std::optional<double>();
    }
    void capture_size_increments_stop_at_the_bound() {
        QFETCH(double, start);
        QFETCH(std::optional<double>, after);
        const std::optional<double> larger = capture_size_increment(start);
        // Presence is compared first, so larger is dereferenced below only when a value is
        // expected and the comparison has already passed.
        QCOMPARE(larger.has_value(), after.has_value());
        if (after) {
            LUMORA_COMPARE_EXACT(*larger, *after);
        }
    }

    // The steps are plain double additions, so five steps up from 0.3 end at 0.35000000000000003,
    // not 0.35. Going down, 28 steps are taken before 0.3 reaches 0.019999999999999858, and the
    // remaining 12 calls return that value unchanged.
    void capture_size_steps_accumulate_double_errors() {
        double up = 0.3;
        for (int i = 0; i < 5; ++i) {
            up = capture_size_increment(up).value_or(0.0);
        }
        LUMORA_COMPARE_EXACT(up, 0.35000000000000003);

        double down = 0.3;
        int taken = 0;
        for (int i = 0; i < 40; ++i) {
            const double next = capture_size_decrement(down);
            // A call that returns its own input counts as no step, which is how the 28 steps taken
            // are told apart from the 40 calls.
            if (next != down) {
                ++taken;
            }
            down = next;
        }
        QCOMPARE(taken, 28);
        LUMORA_COMPARE_EXACT(down, 0.019999999999999858);
    }

    void capture_size_decrement_threshold_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("after");
        // Per these rows, a decrement of 0.01 happens only from a factor above 0.02. So 0.025
        // drops once to 0.015000000000000001, while 0.02, 0.015 and 0.01 come back unchanged.
        QTest::newRow("0.02 stays") << 0.02 << 0.02;
        QTest::newRow("0.01 stays") << 0.01 << 0.01;
        QTest::newRow("0.025 once") << 0.025 << 0.015000000000000001;
        QTest::newRow("0.015 stays") << 0.015000000000000001 << 0.015000000000000001;
    }

    void capture_size_decrement_threshold() {
        QFETCH(double, start);
        QFETCH(double, after);
        LUMORA_COMPARE_EXACT(capture_size_decrement(start), after);
    }
};

// QTEST_APPLESS_MAIN runs the tests without creating any application object, since these helpers
// need neither an event loop nor a GUI.
QTEST_APPLESS_MAIN(TestCountdownLength)
#include "tst_countdown_length.moc"
