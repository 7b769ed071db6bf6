/*
 * Checks how the program's own text is kept away from a stream and out of standard error.
 * text_descriptors_for_stream picks, from the path a stream is written to and the descriptors of
 * standard output and standard error, where diagnostic lines and messages may go. route_text
 * installs that choice for the whole process, and write_diagnostic_line, write_message_line and
 * Qt's messages then follow it. Each test that routes text resets it with an empty TextDescriptors
 * in a scope guard, since the routing outlives the test. CapturedStandardError turns descriptor 2
 * into a pipe so a test can prove nothing reached it.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "platform/text_output.h"
#include "support/pipe_reader.h"

using namespace lumora;

namespace {

// Standard error sent into a pipe while it lives, then back where it was.
struct CapturedStandardError {
    // dup keeps a copy of the real descriptor 2 before it is replaced; ok holds only when the
    // pipe, the copy and the dup2 onto descriptor 2 all succeeded, and tests check it before
    // relying on the capture.
    CapturedStandardError() : saved(::dup(STDERR_FILENO)) {
        ok = pipe.ok && saved >= 0 && ::dup2(pipe.write_end, STDERR_FILENO) >= 0;
    }
    // The body runs before the members are destroyed, so descriptor 2 is put back before the
    // pipe's ends go away. Nothing is restored when dup failed, since then nothing was replaced.
    ~CapturedStandardError() {
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }
    // Its read end is where a test finds whatever was written to standard error while the object
    // lives.
    HeldPipe pipe;
    int saved = -1;
    bool ok = false;
};

}  // namespace

class TestTextOutput : public QObject {
    Q_OBJECT

private slots:
    // Standard output and standard error are played by descriptors of files in a temporary
    // folder (or a pipe, or the null device); the stream is written to a path that may name one.
    void text_keeps_out_of_the_stream_data() {
        QTest::addColumn<QString>("setup");   // "apart", "2>&1", "output a pipe", "null device"
        QTest::addColumn<QString>("stream");  // "none", "another file", "output", "error",
                                              // "output's descriptor"
        QTest::addColumn<QString>("lines");   // where the lines go: "output", "error", "nowhere"
        QTest::addColumn<QString>("messages");
        // With no stream, or a stream into a file of its own, lines keep standard output and
        // messages keep standard error.
        QTest::newRow("no stream") << "apart"
                                   << "none"
                                   << "output"
                                   << "error";
        QTest::newRow("a stream into another file") << "apart"
                                                    << "another file"
                                                    << "output"
                                                    << "error";
        // The stream is standard output's file, so lines would mix into the stream; they move to
        // standard error and share it with messages.
        QTest::newRow("a stream on standard output") << "apart"
                                                     << "output"
                                                     << "error"
                                                     << "error";
        // Mirror of the row above: messages leave standard error and join the lines on standard
        // output.
        QTest::newRow("a stream on standard error") << "apart"
                                                    << "error"
                                                    << "output"
                                                    << "output";
        // Standard output is a pipe with no file name, so the stream is named by /dev/fd/ and the
        // output's number and must still be recognised as standard output.
        QTest::newRow("/dev/stdout, a pipe") << "output a pipe"
                                             << "output's descriptor"
                                             << "error"
                                             << "error";
        // Both descriptors lead to the one file the stream is written to, so no place is left and
        // both kinds of text are dropped; the next row is the same with the error path.
        QTest::newRow("a stream on standard output, 2>&1") << "2>&1"
                                                           << "output"
                                                           << "nowhere"
                                                           << "nowhere";
        QTest::newRow("a stream on standard error, 2>&1") << "2>&1"
                                                          << "error"
                                                          << "nowhere"
                                                          << "nowhere";
        // The stream path and both descriptors are all /dev/null, yet the text keeps its usual
        // places.
        QTest::newRow("the null device, as both are") << "null device"
                                                      << "output"
                                                      << "output"
                                                      << "error";
    }
    void text_keeps_out_of_the_stream() {
        QFETCH(QString, setup);
        QFETCH(QString, stream);
        QFETCH(QString, lines);
        QFETCH(QString, messages);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Creates or opens a file in the temporary folder, write-only and closed on exec, so its
        // descriptor can play standard output or standard error.
        const auto open_file = [&](const QString& name) {
            return ::open(QFile::encodeName(dir.filePath(name)).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        };
        HeldPipe pipe;
        QVERIFY(pipe.ok);
        QString output_path = dir.filePath("out");
        QString error_path = dir.filePath("err");
        int out = -1;
        int err = -1;
        if (setup == "null device") {
            output_path = error_path = "/dev/null";
            out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        } else if (setup == "output a pipe") {
            // A duplicate, so closing out at the end leaves the pipe that HeldPipe owns intact.
            out = ::fcntl(pipe.write_end, F_DUPFD_CLOEXEC, 0);
            err = open_file("err");
        } else {
            out = open_file("out");
            // For 2>&1, err is a copy of out sharing one open file, and the error path is the
            // output path, as a shell would leave both.
            err = setup == "2>&1" ? ::fcntl(out, F_DUPFD_CLOEXEC, 0) : open_file("err");
            error_path = setup == "2>&1" ? output_path : error_path;
        }
        // Set up before the checks, so the descriptors are closed even when a later QVERIFY
        // returns early; closing -1 only fails.
        const auto close_both = qScopeGuard([&] {
            ::close(out);
            ::close(err);
        });
        QVERIFY(out >= 0 && err >= 0);
        // Creates the file that the another-file row names, one that is neither descriptor; the
        // check also fails if the open failed, since close(-1) returns -1.
        QVERIFY(::close(open_file("other")) == 0);
        // Rows naming no known stream fall to the last branch, which names standard output through
        // its descriptor, e.g. /dev/fd/7 when out is 7.
        const QString path = stream == "none"           ? QString()
                             : stream == "another file" ? dir.filePath("other")
                             : stream == "output"       ? output_path
                             : stream == "error"        ? error_path
                                                        : "/dev/fd/" + QString::number(out);
        // "nowhere" maps to -1, the value that stands for text that is dropped.
        const auto descriptor = [&](const QString& where) {
            return where == "output" ? out : where == "error" ? err : -1;
        };

        const TextDescriptors expected{descriptor(lines), descriptor(messages)};
        const TextDescriptors found = text_descriptors_for_stream(path, out, err);
        QCOMPARE(found.lines, expected.lines);
        QCOMPARE(found.messages, expected.messages);
    }

    // Lines, Qt's messages and the lines written as messages go where start-up sent them, and
    // Qt's messages no longer reach standard error once they are sent elsewhere or nowhere.
    void text_goes_where_it_is_sent_data() {
        QTest::addColumn<QString>("messages");  // "own pipe", "lines' pipe", "nowhere"
        QTest::newRow("apart") << "own pipe";
        QTest::newRow("with the lines") << "lines' pipe";
        QTest::newRow("nowhere") << "nowhere";
    }
    void text_goes_where_it_is_sent() {
        QFETCH(QString, messages);
        HeldPipe lines_pipe;
        HeldPipe messages_pipe;
        QVERIFY(lines_pipe.ok && messages_pipe.ok);
        // Built before routing, so anything still written to descriptor 2 lands in this pipe.
        CapturedStandardError standard_error;
        QVERIFY(standard_error.ok);
        // Puts Qt's default handler back and keeps the test framework's one; the default handler
        // writes to standard error, so an empty capture below shows that the routing sends
        // qWarning elsewhere itself.
        const QtMessageHandler test_handler = qInstallMessageHandler(nullptr);
        // Routing is reset first, so the test framework's handler is the last one installed when
        // the test ends.
        const auto restore = qScopeGuard([&] {
            route_text(TextDescriptors{});
            qInstallMessageHandler(test_handler);
        });
        const int messages_fd = messages == "own pipe"      ? messages_pipe.write_end
                                : messages == "lines' pipe" ? lines_pipe.write_end
                                                            : -1;

        route_text(TextDescriptors{lines_pipe.write_end, messages_fd});
        // The line goes to the lines descriptor; the warning and the message line go to the
        // messages descriptor, in the order written.
        write_diagnostic_line(QStringLiteral("窗体大小: (810, 610)"));
        qWarning("QStandardPaths: XDG_RUNTIME_DIR not set");
        write_message_line(QStringLiteral("Lumora could not start"));

        const QByteArray line = QStringLiteral("窗体大小: (810, 610)\n").toUtf8();
        // Qt's warning is expected as its bare text plus a newline, with no category or other
        // prefix, and all text as UTF-8.
        const QByteArray message =
            "QStandardPaths: XDG_RUNTIME_DIR not set\n"
            "Lumora could not start\n";
        // Standard error stays empty in every row, the nowhere row included.
        QCOMPARE(read_waiting(standard_error.pipe.read_end), QByteArray());
        if (messages == "own pipe") {
            QCOMPARE(read_waiting(lines_pipe.read_end), line);
            QCOMPARE(read_waiting(messages_pipe.read_end), message);
        } else if (messages == "lines' pipe") {
            // One pipe for both: the line comes first because it was written first.
            QCOMPARE(read_waiting(lines_pipe.read_end), line + message);
        } else {
            QCOMPARE(read_waiting(lines_pipe.read_end), line);
            // With messages sent nowhere, not even their own pipe gets them.
            QCOMPARE(read_waiting(messages_pipe.read_end), QByteArray());
        }
    }

    // A line whose reader has gone is dropped without ending the process (under SIGPIPE's
    // default action until start-up ignores it), and leaves nothing behind: the next line goes out
    // once the descriptor leads somewhere again.
    void a_line_that_cannot_be_written_is_dropped() {
        const DefaultSigpipeAction deadly;  // restores the action found before when it ends
        QVERIFY(deadly.ok);
        // Called after the default action is in place, so it alone keeps the failing writes below
        // from ending the process.
        ignore_write_signals();
        HeldPipe gone;
        HeldPipe working;
        QVERIFY(gone.ok && working.ok);
        // A separate number for the dead pipe's write end, so dup2 can later point that number at
        // a working pipe without touching either HeldPipe.
        const int lines = ::fcntl(gone.write_end, F_DUPFD_CLOEXEC, 0);
        QVERIFY(lines >= 0);
        const auto close_lines = qScopeGuard([&] { ::close(lines); });
        ::close(gone.read_end);
        // The read end is already closed, and -1 records that. With no reader left, each write to
        // lines fails.
        gone.read_end = -1;
        const auto restore = qScopeGuard([] { route_text(TextDescriptors{}); });
        // Messages go to standard error; only lines are tested here.
        route_text(TextDescriptors{lines, STDERR_FILENO});

        write_diagnostic_line(QStringLiteral("摄像头启动状态：True"));
        // A second failing line, to show that one failure does not stop later attempts.
        write_diagnostic_line(QStringLiteral("dropped as well"));
        // lines now leads to the working pipe's write end.
        QCOMPARE(::dup2(working.write_end, lines), lines);
        write_diagnostic_line(QStringLiteral("视频设备：0"));

        // Only the last line arrives: the two failed lines were neither kept nor sent again.
        QCOMPARE(read_waiting(working.read_end), QStringLiteral("视频设备：0\n").toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestTextOutput)
#include "tst_text_output.moc"
