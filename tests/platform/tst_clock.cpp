// The real clock, which every worker test replaces with a fake one: its sleep must last until
// the deadline, or the output loop would run far faster than its frame rate.
#include <QTest>

#include "platform/clock.h"

using namespace lumora;

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void sleep_until_returns_no_earlier_than_the_deadline_data() {
        QTest::addColumn<double>("wait");
        QTest::newRow("a frame period") << 0.04;
        QTest::newRow("a tenth of a second") << 0.1;
        QTest::newRow("a deadline already past") << -0.5;
    }
    void sleep_until_returns_no_earlier_than_the_deadline() {
        QFETCH(double, wait);
        SteadyClock clock;
        const double start = clock.monotonic_seconds();
        const double deadline = start + wait;
        clock.sleep_until(deadline);
        const double now = clock.monotonic_seconds();
        QVERIFY2(
            now >= deadline,
            qPrintable(QStringLiteral("returned %1 s before the deadline").arg(deadline - now)));
    }

    void the_clock_never_goes_backwards() {
        SteadyClock clock;
        double last = clock.monotonic_seconds();
        for (int i = 0; i < 10000; ++i) {
            const double now = clock.monotonic_seconds();
            QVERIFY(now >= last);
            last = now;
        }
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
