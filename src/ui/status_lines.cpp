/*
 * Report helpers: picking the Chinese or English text, appending red plain-text lines to a
 * QTextEdit status box, and passing diagnostic lines on to write_diagnostic_line.
 */
#include "ui/status_lines.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "platform/text_output.h"

namespace lumora {

QString by_language(const QString& language_qm, const QString& chinese, const QString& english) {
    return language_qm == QLatin1String("chinese.qm") ? chinese : english;
}

QColor status_line_colour() {
    return QColor(Qt::red);
}

void append_status_line(QTextEdit* status_box, const QString& line) {
    QTextCursor cursor(status_box->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is opened only when the box already has text, so the first line has no empty
    // line above it.
    if (!status_box->document()->isEmpty()) {
        cursor.insertBlock();
    }
    QTextCharFormat format;
    format.setForeground(status_line_colour());
    cursor.insertText(line, format);
    status_box->ensureCursorVisible();
}

void diagnostic_line(const QString& line) {
    write_diagnostic_line(line);
}

}  // namespace lumora
