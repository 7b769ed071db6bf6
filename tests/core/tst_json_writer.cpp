// The configuration file's JSON writer, byte for byte.
#include <QTest>
#include <limits>
#include <stdexcept>

#include "core/json_writer.h"

using namespace lumora;

// Compares json_string, json_real and write_json_object byte for byte against fixed expected
// output.
class TestJsonWriter : public QObject {
    Q_OBJECT

private slots:
    void strings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        // A forward slash is written as it stands, without an escape.
        QTest::newRow("plain ASCII, slash kept") << "C:/a b" << QByteArray(R"("C:/a b")");
        QTest::newRow("empty") << "" << QByteArray(R"("")");
        QTest::newRow("Chinese, lower-case hex")
            << "时间到" << QByteArray(R"("\u65f6\u95f4\u5230")");
        QTest::newRow("beyond U+FFFF as a surrogate pair")
            << QString::fromUtf8("a😀") << QByteArray(R"("a\ud83d\ude00")");
        // The text is say "C:\dir\" followed by a quote. Each quote and backslash gains a
        // backslash in the output.
        QTest::newRow("quote and backslash")
            << "say \"C:\\dir\\\"" << QByteArray("\"say \\\"C:\\\\dir\\\\\\\"\"");
        QTest::newRow("short control escapes") << "\b\f\n\r\t" << QByteArray(R"("\b\f\n\r\t")");
        QTest::newRow("other control characters and DEL")
            << QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + QChar(0x00)
            << QByteArray(R"("\u0001\u001f\u007f\u0000")");
        // Latin-1 characters above ASCII are escaped too, so no byte at 0x80 or above is written.
        QTest::newRow("Latin-1 above ASCII")
            << QString::fromUtf8("é\u0080") << QByteArray(R"("\u00e9\u0080")");
    }

    void strings() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(json_string(text), expected);
    }

    void reals_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("expected");
        // Whole reals keep ".0" so that they read back as reals rather than integers.
        QTest::newRow("whole real keeps .0") << 30.0 << QByteArray("30.0");
        QTest::newRow("zero") << 0.0 << QByteArray("0.0");
        // The sign of negative zero is kept.
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        QTest::newRow("0.3") << 0.3 << QByteArray("0.3");
        // 0.1 + 0.2 is not the double nearest 0.3, and 17 significant digits are the fewest that
        // read back to it.
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
        QTest::newRow("0.1 * 3.5") << 0.1 * 3.5 << QByteArray("0.35000000000000003");
        // Fixed notation runs from 1e-4 up to just below 1e16. Outside that range an exponent with
        // a sign and at least two digits is used, as in 1e-05.
        QTest::newRow("1e-4 still fixed") << 1e-4 << QByteArray("0.0001");
        QTest::newRow("below 1e-4: exponent") << 1e-5 << QByteArray("1e-05");
        QTest::newRow("negative small") << -1.25e-7 << QByteArray("-1.25e-07");
        QTest::newRow("just below 1e16: fixed") << 1e15 << QByteArray("1000000000000000.0");
        QTest::newRow("1e16: exponent") << 1e16 << QByteArray("1e+16");
        QTest::newRow("1.5e16") << 1.5e16 << QByteArray("1.5e+16");
        // The exponent widens to three digits when it needs them.
        QTest::newRow("three exponent digits") << 1e100 << QByteArray("1e+100");
        QTest::newRow("largest") << std::numeric_limits<double>::max()
                                 << QByteArray("1.7976931348623157e+308");
        // One digit is enough to read back to the smallest subnormal.
        QTest::newRow("smallest subnormal") << 5e-324 << QByteArray("5e-324");
        QTest::newRow("fraction inside") << 123.456 << QByteArray("123.456");
        // A 20-digit value is at or above 1e16, so it is written in exponent form with the
        // shortest digits that read back to it.
        QTest::newRow("long digits, big")
            << 12345678901234567890.0 << QByteArray("1.2345678901234567e+19");
    }

    void reals() {
        QFETCH(double, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(json_real(value), expected);
        // Shortest, yet it reads back to the same double.
        QCOMPARE(expected.toDouble(), value);
    }

    void non_finite_reals_are_refused_naming_the_member() {
        // NaN is refused by json_real itself with std::invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 json_real(std::numeric_limits<double>::quiet_NaN()));
        try {
            // An infinite member value is refused as well, and the message must name the member.
            write_json_object({{QStringLiteral("video_device_image_size"),
                                std::numeric_limits<double>::infinity()}});
            // Reached only if write_json_object did not throw.
            QFAIL("no exception");
        } catch (const std::invalid_argument& e) {
            QVERIFY(QByteArray(e.what()).contains("video_device_image_size"));
        }
    }

    void whole_numbers_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("zero") << qint64(0) << QByteArray("0");
        QTest::newRow("negative") << qint64(-15) << QByteArray("-15");
        // 2^53 + 1 has no exact double, so a qint64 must be written from the integer itself.
        QTest::newRow("2^53 + 1, not rounded through a double")
            << qint64(9007199254740993) << QByteArray("9007199254740993");
        QTest::newRow("largest") << std::numeric_limits<qint64>::max()
                                 << QByteArray("9223372036854775807");
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min()
                                  << QByteArray("-9223372036854775808");
    }

    void whole_numbers() {
        QFETCH(qint64, value);
        QFETCH(QByteArray, expected);
        // An object is laid out as "{", a newline, the member indented four spaces as "key":
        // value, a newline, then "}".
        QCOMPARE(write_json_object({{QStringLiteral("n"), value}}),
                 QByteArray("{\n    \"n\": " + expected + "\n}"));
    }

    void layout_of_objects_and_arrays() {
        // Covers an empty array, nested arrays, null and a non-ASCII key.
        const QByteArray written = write_json_object({
            {QStringLiteral("a"), JsonArray{}},
            {QStringLiteral("b"), JsonArray{1, JsonArray{2.5, nullptr}}},
            {QStringLiteral("c"), nullptr},
            {QStringLiteral("键"), QStringLiteral("v")},
        });
        // An empty array stays "[]" on one line, each nesting level adds four spaces, and keys are
        // escaped the same way as strings.
        QCOMPARE(written, QByteArray("{\n"
                                     "    \"a\": [],\n"
                                     "    \"b\": [\n"
                                     "        1,\n"
                                     "        [\n"
                                     "            2.5,\n"
                                     "            null\n"
                                     "        ]\n"
                                     "    ],\n"
                                     "    \"c\": null,\n"
                                     "    \"\\u952e\": \"v\"\n"
                                     "}"));
        // An object with no members is written as "{}" with no newline.
        QCOMPARE(write_json_object({}), QByteArray("{}"));
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_json_writer.moc"
