#include "ui/status_lines.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>

namespace lumora {

QString by_language(const QString& language_qm, const QString& chinese, const QString& english) {
    return language_qm == QLatin1String("chinese.qm") ? chinese : english;
}

void append_status_line(QTextEdit* status_box, const QString& line) {
    QTextCursor cursor(status_box->document());
    cursor.movePosition(QTextCursor::End);
    if (!status_box->document()->isEmpty()) {
        cursor.insertBlock();
    }
    QTextCharFormat format;
    format.setForeground(status_box->textColor());
    cursor.insertText(line, format);
    status_box->ensureCursorVisible();
}

void diagnostic_line(const QString& line) {
    QTextStream out(stdout);
    out << line << Qt::endl;
}

}  // namespace lumora
