#pragma once

#include <QByteArray>
#include <QTest>

// QCOMPARE treats doubles as equal within a relative tolerance; these values are pinned to the
// last bit, so compare them exactly and print both at full precision on a mismatch.
#define LUMORA_COMPARE_EXACT(actual, expected)                                      \
    do {                                                                            \
        const double lumora_a = (actual);                                           \
        const double lumora_e = (expected);                                         \
        QVERIFY2(lumora_a == lumora_e,                                              \
                 QByteArray(#actual " = " + QByteArray::number(lumora_a, 'g', 17) + \
                            ", expected " + QByteArray::number(lumora_e, 'g', 17))  \
                     .constData());                                                 \
    } while (false)
