// The update check's pure half: the manifest's version, the comparison, the addresses, the pages.
#include <QTest>
#include <QTextDocument>

#include "core/update_check.h"

using namespace lumora;

// Data-driven Qt test class: each `_data` slot fills a table of rows, and QtTest runs the slot of
// the same name without that suffix once per row, reading the columns back with QFETCH.
class TestUpdateCheck : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a manifest body with the double the version compares as and the text it
    // keeps. The text follows the kind of JSON token written, so "5" stays "5" while "5.0", "5e0"
    // and "5E0" all come back as "5.0".
    void reads_the_version_as_written_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("real") << QByteArray("{\"version\": 4.8}") << 4.8 << "4.8";
        QTest::newRow("integer stays whole") << QByteArray("{\"version\": 5}") << 5.0 << "5";
        QTest::newRow("whole real keeps its fraction")
            << QByteArray("{\"version\": 5.0}") << 5.0 << "5.0";
        // The token 4.10 is the number 4.1, so the text comes back as "4.1" rather than the digits
        // as written.
        QTest::newRow("4.10 is the number 4.1")
            << QByteArray("{\"version\": 4.10}") << 4.1 << "4.1";
        QTest::newRow("exponent makes a real") << QByteArray("{\"version\": 5e0}") << 5.0 << "5.0";
        QTest::newRow("upper-case exponent") << QByteArray("{\"version\":1.5E1}") << 15.0 << "15.0";
        QTest::newRow("upper-case exponent alone")
            << QByteArray("{\"version\": 5E0}") << 5.0 << "5.0";
        QTest::newRow("negative integer") << QByteArray("{\"version\": -1}") << -1.0 << "-1";
        // This integer exceeds the 64-bit range, yet the expected text keeps every digit while the
        // value becomes 5e19.
        QTest::newRow("integer beyond 64 bits")
            << QByteArray("{\"version\": 50000000000000000000}") << 5e19 << "50000000000000000000";
        // Only the top-level "version" counts, so the 9.9 and the 2 nested under "meta" must be
        // passed over.
        QTest::newRow("other keys ignored, nested version too")
            << QByteArray(
                   "{\"meta\": {\"version\": 9.9, \"list\": [1.0, {\"version\": 2}]},\n            "
                   "                  \"version\": 4.8, \"name\": \"Lumora\"}")
            << 4.8 << "4.8";
        // The note's string holds braces, a bracket and escaped quotes that spell a version key. A
        // reader that scanned raw characters instead of parsing strings would be misled here.
        QTest::newRow("braces and quotes inside texts")
            << QByteArray("{\"note\": \"}{\\\"version\\\": 1.0, [\", \"version\": 5}") << 5.0
            << "5";
        // With a duplicated key, the expected result is the later 6.0, not the first 5.
        QTest::newRow("repeated key: the last one wins")
            << QByteArray("{\"version\": 5, \"version\": 6.0}") << 6.0 << "6.0";
        QTest::newRow("escaped key") << QByteArray("{\"v\\u0065rsion\": 5.0}") << 5.0 << "5.0";
        QTest::newRow("white space around")
            << QByteArray("\r\n\t {\n  \"version\"\t:\n 4.9 \n}\n") << 4.9 << "4.9";
        // Windows editors start a UTF-8 file with a byte-order mark; JSON readers may skip it.
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{\"version\": 4.8}") << 4.8 << "4.8";
        // A single mark followed by CR LF before the object must still parse.
        QTest::newRow("byte-order mark, then white space")
            << QByteArray("\xEF\xBB\xBF\r\n{\"version\": 5.0}") << 5.0 << "5.0";
    }

    void reads_the_version_as_written() {
        QFETCH(QByteArray, body);
        QFETCH(double, value);
        QFETCH(QString, text);
        const auto version = read_manifest_version(body);
        QVERIFY(version);
        QCOMPARE(version->value, value);
        QCOMPARE(version->text, text);
        // The installer's name must name the version that was compared.
        QCOMPARE(version->text.toDouble(), version->value);
    }

    // Every row must make read_manifest_version return an empty result. The cases are a version
    // that is not a number, a missing key, a document that is not an object, and bytes that do not
    // form exactly one JSON object.
    void refuses_anything_but_an_object_with_a_number_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("version as text") << QByteArray("{\"version\": \"4.8\"}");
        QTest::newRow("null") << QByteArray("{\"version\": null}");
        QTest::newRow("truth value") << QByteArray("{\"version\": true}");
        QTest::newRow("array") << QByteArray("{\"version\": [4.8]}");
        QTest::newRow("object") << QByteArray("{\"version\": {\"major\": 4}}");
        QTest::newRow("no version") << QByteArray("{\"latest\": 4.8}");
        QTest::newRow("array document") << QByteArray("[4.8]");
        QTest::newRow("bare number") << QByteArray("4.8");
        QTest::newRow("not JSON") << QByteArray("<html>Service Unavailable</html>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("trailing garbage") << QByteArray("{\"version\": 4.8}x");
        QTest::newRow("cut off") << QByteArray("{\"version\": 4.8");
        // Only one leading byte-order mark is accepted, so a second mark, or one placed inside the
        // object, fails.
        QTest::newRow("byte-order mark twice")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{\"version\": 4.8}");
        QTest::newRow("byte-order mark inside") << QByteArray("{\xEF\xBB\xBF\"version\": 4.8}");
    }

    void refuses_anything_but_an_object_with_a_number() {
        QFETCH(QByteArray, body);
        QVERIFY(!read_manifest_version(body));
    }

    void writes_reals_in_their_shortest_form_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("4.8") << 4.8 << "4.8";
        QTest::newRow("whole") << 5.0 << "5.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("negative") << -2.5 << "-2.5";
        // 0.1 + 0.2 is not exactly 0.3 in binary, so seventeen significant digits are needed to
        // name it.
        QTest::newRow("sum that is not 0.3") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("small, still plain") << 0.0001 << "0.0001";
        // These rows pin the switch points. 0.0001 stays plain but 0.00001 becomes 1e-05 with a
        // two-digit exponent, and 1e15 stays plain with ".0" while 1e16 becomes 1e+16.
        QTest::newRow("smaller, exponent") << 0.00001 << "1e-05";
        QTest::newRow("large, still plain") << 1e15 << "1000000000000000.0";
        QTest::newRow("trailing zeros") << 120.0 << "120.0";
        QTest::newRow("larger, exponent") << 1e16 << "1e+16";
        QTest::newRow("many digits, exponent") << 123456789012345678.0 << "1.2345678901234568e+17";
        QTest::newRow("three exponent digits") << 1.5e300 << "1.5e+300";
    }

    void writes_reals_in_their_shortest_form() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(real_number_text(value), text);
        QCOMPARE(text.toDouble(), value);
    }

    // compares_numerically fixes the current version at 4.7. Newer means strictly greater, so an
    // offered 4.7 gives false.
    void compares_numerically_data() {
        QTest::addColumn<double>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("the same version") << 4.7 << false;
        QTest::newRow("older") << 4.6 << false;
        QTest::newRow("newer") << 4.8 << true;
        // The literal 4.10 is the double 4.1, which is below 4.7, so it counts as older even
        // though 10 exceeds 7 as a dotted part.
        QTest::newRow("4.10 is 4.1, older") << 4.10 << false;
        QTest::newRow("5") << 5.0 << true;
        // This value exceeds 4.7 by a tiny amount and must still count as newer, so the comparison
        // allows no tolerance.
        QTest::newRow("just above") << 4.700000000000001 << true;
    }

    void compares_numerically() {
        QFETCH(double, offered);
        QFETCH(bool, newer);
        QCOMPARE(is_newer_version(4.7, offered), newer);
    }

    // Only https with a host, optionally with a port, is accepted. Any path (even a lone slash),
    // query, user part, other scheme or missing host is refused.
    void accepts_only_an_https_base_address_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("usable");
        QTest::newRow("host") << "https://updates.example.com" << true;
        QTest::newRow("host and port") << "https://127.0.0.1:8443" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("plain http") << "http://updates.example.com" << false;
        QTest::newRow("trailing slash") << "https://updates.example.com/" << false;
        QTest::newRow("path") << "https://updates.example.com/lumora" << false;
        QTest::newRow("query") << "https://updates.example.com?x=1" << false;
        QTest::newRow("user") << "https://me@updates.example.com" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("file") << "file:///etc" << false;
    }

    void accepts_only_an_https_base_address() {
        QFETCH(QString, address);
        QFETCH(bool, usable);
        QCOMPARE(is_update_server_address(address), usable);
    }

    // Both addresses append a path under "/upload/" to the base, which is why the base may carry
    // no path or trailing slash. The installer name embeds the version text unchanged, e.g. "5.0"
    // gives Lumorav5.0.exe.
    void builds_both_addresses_on_the_same_server() {
        const QString base = "https://updates.example.com:8443";
        QCOMPARE(manifest_address(base),
                 QString("https://updates.example.com:8443/upload/version.json"));
        QCOMPARE(installer_address(base, "4.8"),
                 QString("https://updates.example.com:8443/upload/Lumorav4.8.exe"));
        QCOMPARE(installer_address(base, "5.0"),
                 QString("https://updates.example.com:8443/upload/Lumorav5.0.exe"));
    }

    // Each row holds a generated page, the exact HTML it must equal, and the plain text a
    // QTextDocument shows for it.
    void pages_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("shown");
        const QString url = "https://u.example/upload/Lumorav4.8.exe";
        QTest::newRow("new version, Chinese")
            << new_version_page(true, url)
            << "<html>\n<body>\n<p>检查到新版，请下载：<a "
               "href=\"https://u.example/upload/Lumorav4.8.exe\">下载链接</a>。</p>\n</body>\n</"
               "html>"
            << "检查到新版，请下载：下载链接。";
        // The English strings are pinned character for character. That includes the full-width
        // stop after the link and, in the up-to-date page, the space before </p>.
        QTest::newRow("new version, English")
            << new_version_page(false, url)
            << "<html>\n<body>\n<p>A new version has been detected, please download: "
               "<a "
               "href=\"https://u.example/upload/Lumorav4.8.exe\">download</a>。</p>\n</body>\n</"
               "html>"
            << "A new version has been detected, please download: download。";
        QTest::newRow("up to date, Chinese")
            << up_to_date_page(true)
            << "<html>\n<body>\n<p>您使用的已经是最新版。</p>\n</body>\n</html>"
            << "您使用的已经是最新版。";
        QTest::newRow("up to date, English")
            << up_to_date_page(false)
            << "<html>\n<body>\n<p>You are already using the latest version. "
               "</p>\n</body>\n</html>"
            << "You are already using the latest version. ";
    }

    void pages() {
        QFETCH(QString, page);
        QFETCH(QString, html);
        QFETCH(QString, shown);
        QCOMPARE(page, html);
        // The line breaks and indentation between the tags do not show.
        QTextDocument document;
        document.setHtml(page);
        QCOMPARE(document.toPlainText(), shown);
        // One block means the page renders as a single paragraph, with the newlines between tags
        // adding no blank lines.
        QCOMPARE(document.blockCount(), 1);
    }

    // The link address goes through HTML escaping. A quote, ampersand and angle brackets become
    // entities, so the href attribute cannot be closed early.
    void the_link_address_is_escaped() {
        const QString page = new_version_page(false, "https://u.example/a\"b&c<d>");
        QVERIFY(page.contains("href=\"https://u.example/a&quot;b&amp;c&lt;d&gt;\""));
    }
};

// QTEST_GUILESS_MAIN builds a main that creates a QCoreApplication and runs every private slot.
// The moc include supplies the meta-object that the Q_OBJECT class needs.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
