#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

namespace lumora {

// The wording of a report with a Chinese and an English text: Chinese exactly while the
// translation in use is "chinese.qm".
QString by_language(const QString& language_qm, const QString& chinese, const QString& english);

// The colour of every status line (red). The box's own text colour is that of its cursor, which a
// click moves into whatever was clicked (a link of the update page is blue), so the lines are
// drawn in this colour rather than in that one.
QColor status_line_colour();

// Appends one report line to the status box in the status line colour. The line is plain text:
// paths and error texts from outside are never read as markup.
void append_status_line(QTextEdit* status_box, const QString& line);

// Writes one diagnostic line to standard output (bound to the null device in a windowed run), or
// where start-up sent such lines (route_text): elsewhere or nowhere when the video stream owns
// standard output. A line that cannot be written is dropped.
void diagnostic_line(const QString& line);

}  // namespace lumora
