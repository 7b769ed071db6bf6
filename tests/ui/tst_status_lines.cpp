/*
 * Checks two status helpers. by_language picks the Chinese wording only for an exact language file
 * name. append_status_line adds outside text to a text browser as literal text, one block per
 * call. Each appended line is red and not part of a link, wherever the box's cursor sits.
 */
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include "ui/status_lines.h"

using namespace lumora;

class TestStatusLines : public QObject {
    Q_OBJECT

private slots:
    void wording_follows_the_translation_data() {
        QTest::addColumn<QString>("language_qm");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chinese") << "chinese.qm"
                                 << "中文";
        QTest::newRow("english") << "english.qm"
                                 << "English";
        QTest::newRow("unset") << QString() << "English";
        // The match is case-sensitive, so "Chinese.qm" falls back to English, as an unset name
        // does.
        QTest::newRow("anything else") << "Chinese.qm"
                                       << "English";
    }

    void wording_follows_the_translation() {
        QFETCH(QString, language_qm);
        QFETCH(QString, expected);
        QCOMPARE(by_language(language_qm, "中文", "English"), expected);
    }

    void outside_text_is_never_markup() {
        QTextBrowser box;
        box.setTextColor(QColor("red"));
        append_status_line(&box, "图像路径：C:\\a<b>bold</b>&amp;.png");
        // Tags, an entity and backslashes come back literally, and two calls give exactly two
        // blocks.
        append_status_line(&box, "<a href='http://x'>link</a>");
        QCOMPARE(box.toPlainText(),
                 QString("图像路径：C:\\a<b>bold</b>&amp;.png\n<a href='http://x'>link</a>"));
        QCOMPARE(box.document()->blockCount(), 2);
    }

    void lines_are_red_wherever_the_box_cursor_is() {
        QTextBrowser box;
        box.setTextColor(status_line_colour());
        box.setHtml("<p>text <a href='https://x'>link</a></p>");
        // A click on the link leaves the box's cursor, and so its text colour, in the link.
        QTextCursor in_link(box.document());
        // "text " takes positions 0 to 4, so position 7 falls inside "link".
        in_link.setPosition(7);
        box.setTextCursor(in_link);
        QVERIFY(box.textColor() != QColor("red"));

        append_status_line(&box, "first");
        append_status_line(&box, "second");
        QTextCursor cursor(box.document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock);
        // The new lines take neither the link's colour nor its anchor, even though the cursor was
        // left inside the link.
        QCOMPARE(cursor.charFormat().foreground().color(), QColor("red"));
        QVERIFY(!cursor.charFormat().isAnchor());
    }
};

QTEST_MAIN(TestStatusLines)
#include "tst_status_lines.moc"
