// The window's update check against a real HTTPS server on 127.0.0.1, and its driver buttons.
#include <unistd.h>
#include <QDesktopServices>
#include <QFile>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <cstdio>

#include "support/https_test_server.h"
#include "window_fixture.h"

using namespace lumora;
using Response = HttpsTestServer::Response;

// Registers Response with Qt's meta-type system so that QTest::addColumn<Response> and QFETCH can
// hold whole server answers in data rows, as a_failed_check_adds_one_line_saying_why_data does.
Q_DECLARE_METATYPE(lumora::HttpsTestServer::Response)

namespace {

// The one path the window asks for. It is used both to install answers and, as a relative Location
// header, to make the server redirect to itself.
const QByteArray kManifest = "/upload/version.json";

// Everything written to standard output while it lives. The window's diagnostic lines go there.
class CapturedStdout {
public:
    // Flushing before dup2 sends anything still buffered to the real output and not into the
    // capture. The saved descriptor lets restore() put descriptor 1 back later.
    CapturedStdout() {
        file_.open();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    // Runs restore() only if text() has not already done so, because restore() sets saved_ to -1
    // after its first run.
    ~CapturedStdout() { restore(); }
    // What was written so far; standard output stays captured.
    QString peek() {
        // The flush pushes C stdio's buffered bytes into the file first. A second QFile opened on
        // the same name reads from the start, so each call returns everything captured so far, not
        // just what is new.
        std::fflush(stdout);
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }
    // Restores standard output before reading. After this call, writes go to the terminal again
    // and the result is final.
    QString text() {
        restore();
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    // The guard makes this idempotent. The flush before dup2 lands pending bytes in the capture
    // file, not on the terminal.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    QTemporaryFile file_;
    // -1 means the original descriptor is not held: either capture never began or it has been
    // restored.
    int saved_ = -1;
};

// The targets of the links in a document, in order.
QStringList link_targets(const QTextDocument* document) {
    // Walks every block and, within it, every fragment. A fragment is a run of one character
    // format, so each anchored run adds its href once, in document order.
    QStringList targets;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor()) {
                targets << format.anchorHref();
            }
        }
    }
    return targets;
}

// Where the first fragment of a document that satisfies `pick` lies, in its viewport's
// coordinates; no value when none does.
std::optional<QPoint> fragment_centre(QTextBrowser* box,
                                      const std::function<bool(const QTextFragment&)>& pick) {
    // The cursor goes to the fragment's middle character. For example, a fragment at position 10
    // with length 4 gives position 12. cursorRect() returns that caret's rectangle in viewport
    // coordinates, and its centre is a point inside the fragment's text that a mouse click can
    // hit.
    const QTextDocument* document = box->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (pick(fragment)) {
                QTextCursor cursor(box->document());
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                return box->cursorRect(cursor).center();
            }
        }
    }
    return std::nullopt;
}

// Takes the addresses that the window hands to the desktop, so that no browser starts.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Once registered, QDesktopServices::openUrl for this scheme calls the slot named "open" on
    // this object. No external program starts.
    explicit OpenedUrls(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme_, this, "open");
    }
    // Unregistering keeps later tests from reaching a destroyed object.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(scheme_); }
    // Every address the window asked the desktop to open, in order, including repeats.
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }

private:
    QString scheme_;
};

// The three arguments the window passes to its run_dialog callback, kept so tests can compare
// whole dialogs.
struct Dialog {
    QString title;
    QString label;
    QString text;
};

}  // namespace

// Each test function gets a fresh WindowFixture from init(). Tests that need the network start an
// HttpsTestServer before make_window(), because the window's context takes the server address from
// update_server.
class TestMyWidgetUpdateDriver : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    // Holds the window under test. It is rebuilt in init() and released in cleanup() before the
    // server.
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<HttpsTestServer> server;
    // Base address of the running server, or whatever a test sets. init() clears it, so a test
    // that starts no server builds a window with an empty update server.
    QString update_server;
    // Reset to 10 s for every test. Only tests where the time-out is the subject lower it, and it
    // must be set before make_window() copies it.
    std::chrono::milliseconds timeout{10000};
    // Filled by the run_dialog callback installed in make_window(), and cleared in init().
    QList<Dialog> dialogs;
    // Filled by RecordingRunner, and cleared in init().
    QList<ShellLaunch> launches;

    // Records each elevated launch in the test's list instead of running anything. It holds a
    // reference to that list, which lives in the test object for the whole run.
    class RecordingRunner final : public ElevatedRunner {
    public:
        explicit RecordingRunner(QList<ShellLaunch>& launches) : launches_(launches) {}
        void run(const ShellLaunch& launch) override { launches_ << launch; }

    private:
        QList<ShellLaunch>& launches_;
    };

    // Copies the fixture's context, then overrides the update settings. Trusting only the test CA
    // is what makes the other-name and unknown-authority certificates fail. It returns null when
    // the launch scan does not finish, and callers check that with QVERIFY(w).
    MyWidget* make_window() {
        WindowContext c = f->context();
        c.update_server = update_server;
        c.update_request.timeout = timeout;
        c.update_request.trusted_certificates = {certificates_.ca};
        c.run_dialog = [this](const QString& title, const QString& label, const QString& text) {
            dialogs << Dialog{title, label, text};
        };
        c.elevated_runner = std::make_shared<RecordingRunner>(launches);
        // Replaces any window the fixture held before, so each call starts from a new window.
        f->window = std::make_unique<MyWidget>(c);
        f->window->init_ui();
        // The launch scan appends its own status lines; let it finish before lines are counted.
        if (!f->wait_for_scan()) {
            return nullptr;
        }
        return f->window.get();
    }

    // On failure to listen, it returns false and leaves update_server as it was. On success,
    // update_server gets the base address, which tests then prefix to expected link paths.
    bool start_server(const QSslCertificate& certificate, const QSslKey& key) {
        server = std::make_unique<HttpsTestServer>(certificate, key);
        if (!server->listen()) {
            return false;
        }
        update_server = server->base_address();
        return true;
    }

    // Replaces the answer for the manifest path with a status and body and no extra headers. Tests
    // call it between presses to change what the next check sees.
    void serve_manifest(int status, const QByteArray& body) {
        server->set_response(kManifest, Response{status, body, {}, false});
    }

    // Presses the update button and waits until the request has been answered (or has failed)
    // and the window has handled it.
    static bool press_update_and_wait(MyWidget& w, HttpsTestServer& server) {
        // Counting requests before the click makes the wait look for a new request, so this helper
        // works for a second or third press on the same server.
        const int before = server.requests().size();
        w.ui->pushButton_update->click();
        // Gives up after 20 s with false if no new request arrives, for example when the window
        // ignores the press.
        if (!QTest::qWaitFor([&] { return server.requests().size() > before; }, 20000)) {
            return false;
        }
        // The answer reaches the window from the event loop after the server has written it.
        QTest::qWait(200);
        // Callers still poll the status box afterwards, because the fixed 200 ms pause only makes
        // the handled answer likely, not certain.
        return true;
    }

    static QString status_plain(MyWidget& w) { return status_text(w); }

private slots:
    // The certificates are loaded once for all tests. A load failure stops the run with the
    // loader's message.
    void initTestCase() {
        QString error;
        QVERIFY2(certificates_.load(LUMORA_TEST_CERTIFICATE_DIR, &error), qPrintable(error));
    }

    // Runs before every test function and every data row, so no window, dialog, launch, time-out
    // or address carries over.
    void init() {
        f = std::make_unique<WindowFixture>();
        dialogs.clear();
        launches.clear();
        timeout = std::chrono::milliseconds(10000);
        update_server.clear();
    }

    // The window goes first, then the server.
    void cleanup() {
        f.reset();
        server.reset();
    }

    // The same-version row expects the up-to-date page for 4.7, so 4.7 is the version these
    // windows compare against. In "4.10 is 4.1", the JSON number 4.10 parses as 4.1, which is
    // below 4.7. The two 5 rows show the expected link path following the manifest's spelling: 5
    // gives Lumorav5.exe, 5.0 gives Lumorav5.0.exe.
    void shows_the_page_for_the_offered_version_data() {
        QTest::addColumn<QString>("language_qm");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("link_path");  // empty: the up-to-date page

        QTest::newRow("same version")
            << "chinese.qm" << QByteArray("{\"version\": 4.7}") << "您使用的已经是最新版。"
            << "";
        QTest::newRow("older, English") << "english.qm" << QByteArray("{\"version\": 4.6}")
                                        << "You are already using the latest version. "
                                        << "";
        QTest::newRow("newer") << "chinese.qm" << QByteArray("{\"version\": 4.8}")
                               << "检查到新版，请下载：下载链接。"
                               << "/upload/Lumorav4.8.exe";
        QTest::newRow("newer, English")
            << "english.qm" << QByteArray("{\"version\": 4.8}")
            << "A new version has been detected, please download: download。"
            << "/upload/Lumorav4.8.exe";
        QTest::newRow("integer 5")
            << "chinese.qm" << QByteArray("{\"version\": 5}") << "检查到新版，请下载：下载链接。"
            << "/upload/Lumorav5.exe";
        QTest::newRow("real 5.0") << "chinese.qm" << QByteArray("{\"version\": 5.0}")
                                  << "检查到新版，请下载：下载链接。"
                                  << "/upload/Lumorav5.0.exe";
        QTest::newRow("manifest saved with a byte-order mark")
            << "chinese.qm" << QByteArray("\xEF\xBB\xBF{\"version\": 4.8}")
            << "检查到新版，请下载：下载链接。"
            << "/upload/Lumorav4.8.exe";
        QTest::newRow("4.10 is 4.1")
            << "chinese.qm" << QByteArray("{\"version\": 4.10}") << "您使用的已经是最新版。"
            << "";
        QTest::newRow("no language chosen is English")
            << "" << QByteArray("{\"version\": 4.7}")
            << "You are already using the latest version. "
            << "";
    }

    // Appending a line first and then waiting for it to vanish shows that the result page replaces
    // the whole box instead of adding a line. openExternalLinks must be off beforehand and turn on
    // only when the page carries a download link.
    void shows_the_page_for_the_offered_version() {
        QFETCH(QString, language_qm);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, shown);
        QFETCH(QString, link_path);
        QVERIFY(start_server(certificates_.server, certificates_.server_key));
        serve_manifest(200, manifest);
        MyWidget* w = make_window();
        QVERIFY(w);
        w->language_qm = language_qm;
        QTextBrowser* box = w->ui->textBrowser_status;
        box->append("an earlier line");
        QVERIFY(!box->openExternalLinks());

        QVERIFY(press_update_and_wait(*w, *server));
        QVERIFY(
            QTest::qWaitFor([&] { return !status_plain(*w).contains("an earlier line"); }, 20000));
        QCOMPARE(status_plain(*w), shown);
        if (link_path.isEmpty()) {
            QVERIFY(link_targets(box->document()).isEmpty());
            QVERIFY(!box->openExternalLinks());
        } else {
            QCOMPARE(link_targets(box->document()), QStringList{update_server + link_path});
            QVERIFY(box->openExternalLinks());
        }
        // Exactly one plain GET for the manifest, so the window neither retried nor asked for
        // anything else.
        QCOMPARE(server->requests().size(), 1);
        QVERIFY(server->requests().first().startsWith("GET /upload/version.json HTTP/1.1\r\n"));
    }

    void a_failed_check_adds_one_line_saying_why_data() {
        // 0 good, 1 other name, 2 unknown authority, 3 good but over TLS 1.0 alone
        QTest::addColumn<int>("certificate");
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");

        // A normal 200 answer with the given body and no extra headers.
        const auto answer = [](const QByteArray& body) { return Response{200, body, {}, false}; };
        Response silent;
        silent.never_answer = true;
        // The Location header points at plain http on port 1, so the expected line is about
        // refusing the redirect, not about a failed connection.
        Response to_http{302, {}, {}, false};
        to_http.headers << qMakePair(QByteArray("Location"),
                                     QByteArray("http://127.0.0.1:1/upload/version.json"));

        const QString not_manifest_zh =
            "检查升级失败：升级服务器的回答不是带有数字 \"version\" 的 JSON 对象。";
        const QString not_manifest_en =
            "The update check failed: the update server's answer is not a JSON object with a "
            "number \"version\".";
        QTest::newRow("version as text")
            << 0 << answer("{\"version\": \"4.8\"}") << not_manifest_zh << not_manifest_en;
        QTest::newRow("not JSON") << 0 << answer("<html>maintenance</html>") << not_manifest_zh
                                  << not_manifest_en;
        // A 10 MiB body of spaces. The expected line names a limit of 65536 bytes.
        QTest::newRow("10 MB body")
            << 0 << answer(QByteArray(10 * 1024 * 1024, ' '))
            << "检查升级失败：升级服务器的回答超过 65536 字节。"
            << "The update check failed: the update server's answer is longer than 65536 bytes.";
        // The test lowers the time-out to 300 ms for silent answers, which is why the expected
        // text says 0.3 s.
        QTest::newRow("slower than the time-out")
            << 0 << silent << "检查升级失败：升级服务器在 0.3 秒内没有回答。"
            << "The update check failed: the update server did not answer within 0.3 s.";
        Response no_target{301, "moved", {}, false};
        QTest::newRow("redirect without a target")
            << 0 << no_target
            << "检查升级失败：升级服务器要求转向（301），但没有给出可用的目标地址。"
            << "The update check failed: the update server answered with a redirect (301) but "
               "gave no usable target address.";
        QTest::newRow("redirect to plain http")
            << 0 << to_http << "检查升级失败：升级服务器转向了另一个地址，未跟随。"
            << "The update check failed: the update server redirected to another address, "
               "which is not followed.";
        // Redirecting to its own path makes every follow return the same redirect, until the
        // window's own limit ends it.
        Response to_itself{302, {}, {}, false};
        to_itself.headers << qMakePair(QByteArray("Location"), QByteArray(kManifest));
        QTest::newRow("redirect to itself")
            << 0 << to_itself << "检查升级失败：升级服务器转向的次数过多，未再跟随。"
            << "The update check failed: the update server redirected too many times; the "
               "redirects are no longer followed.";
        // The certificate and handshake rows compare only up to the opening parenthesis or the
        // library's fixed wording, because the detail after it comes from the TLS library.
        QTest::newRow("certificate for another name")
            << 1 << answer("{\"version\": 4.8}") << "检查升级失败：升级服务器的证书未通过验证（"
            << "The update check failed: the update server's certificate was refused (";
        QTest::newRow("certificate from an unknown authority")
            << 2 << answer("{\"version\": 4.8}") << "检查升级失败：升级服务器的证书未通过验证（"
            << "The update check failed: the update server's certificate was refused (";
        QTest::newRow("server that speaks only TLS 1.0")
            << 3 << answer("{\"version\": 4.8}")
            << "检查升级失败：与升级服务器的 TLS 握手失败（SSL handshake failed"
            << "The update check failed: the TLS handshake with the update server failed (SSL "
               "handshake failed";
    }

    // The certificate column indexes both arrays. Index 3 reuses the good certificate and key and
    // differs only by limiting the server to TLS 1.0.
    void a_failed_check_adds_one_line_saying_why() {
        QFETCH(int, certificate);
        QFETCH(Response, response);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        const QSslCertificate certs[] = {certificates_.server, certificates_.other_name,
                                         certificates_.untrusted, certificates_.server};
        const QSslKey keys[] = {certificates_.server_key, certificates_.other_name_key,
                                certificates_.untrusted_key, certificates_.server_key};
        QVERIFY(start_server(certs[certificate], keys[certificate]));
        if (certificate == 3) {
            server->speak_only_tls_1_0();
        }
        server->set_response(kManifest, response);
        // Short only where the time-out is the point: TLS and a large body take time on a
        // busy machine.
        if (response.never_answer) {
            timeout = std::chrono::milliseconds(300);
        }
        MyWidget* w = make_window();
        QVERIFY(w);

        // Both languages run on the same window. setPlainText resets the box to one line before
        // each press, so a correct run leaves exactly two lines.
        for (const QString& language : {QString("chinese.qm"), QString("english.qm")}) {
            w->language_qm = language;
            w->ui->textBrowser_status->setPlainText("an earlier line");
            w->ui->pushButton_update->click();
            QVERIFY(QTest::qWaitFor([&] { return status_plain(*w).contains('\n'); }, 20000));
            // The pause gives a late second failure line time to appear, so the line count can
            // catch it.
            QTest::qWait(50);  // nothing more may come
            const QStringList lines = status_plain(*w).split('\n');
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines.first(), QString("an earlier line"));
            QVERIFY2(lines.last().startsWith(language == "chinese.qm" ? chinese : english),
                     qPrintable(lines.last()));
            QVERIFY(!w->ui->textBrowser_status->openExternalLinks());
        }
    }

    void another_status_than_200_goes_to_standard_output_only() {
        QVERIFY(start_server(certificates_.server, certificates_.server_key));
        serve_manifest(404, "no manifest here");
        MyWidget* w = make_window();
        QVERIFY(w);
        w->ui->textBrowser_status->setPlainText("an earlier line");
        // Capture starts after make_window(), so the launch scan's output is not in it. Only what
        // the press causes is captured.
        CapturedStdout out;
        w->ui->pushButton_update->click();
        QVERIFY(QTest::qWaitFor([&] { return out.peek().contains("no manifest here"); }, 20000));
        QTest::qWait(50);  // nothing more may come
        const QString written = out.text();
        // Expects the status code line followed by the raw body on standard output, while the box
        // keeps only its earlier line.
        QVERIFY2(written.contains("请求失败，状态码：404\nno manifest here\n"),
                 qPrintable(written));
        QCOMPARE(status_plain(*w), QString("an earlier line"));
        QVERIFY(!w->ui->textBrowser_status->openExternalLinks());
    }

    // Runs three checks on one window. A newer version gives the link page. An older one replaces
    // that page with the up-to-date page. "[]", which is not a JSON object, adds a failure line
    // below the page instead of replacing it.
    void a_second_check_replaces_the_page_and_later_lines_follow_it() {
        QVERIFY(start_server(certificates_.server, certificates_.server_key));
        serve_manifest(200, "{\"version\": 4.8}");
        MyWidget* w = make_window();
        QVERIFY(w);
        QVERIFY(press_update_and_wait(*w, *server));
        QVERIFY(QTest::qWaitFor(
            [&] { return status_plain(*w) == QString("检查到新版，请下载：下载链接。"); }, 20000));

        serve_manifest(200, "{\"version\": 4.6}");
        QVERIFY(press_update_and_wait(*w, *server));
        QVERIFY(QTest::qWaitFor(
            [&] { return status_plain(*w) == QString("您使用的已经是最新版。"); }, 20000));
        QVERIFY(link_targets(w->ui->textBrowser_status->document()).isEmpty());
        // The link switch stays on until something turns it off.
        QVERIFY(w->ui->textBrowser_status->openExternalLinks());

        serve_manifest(200, "[]");
        QVERIFY(press_update_and_wait(*w, *server));
        QVERIFY(QTest::qWaitFor([&] { return status_plain(*w).contains('\n'); }, 20000));
        const QStringList lines = status_plain(*w).split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QString("您使用的已经是最新版。"));
        QVERIFY(lines.last().startsWith("检查升级失败："));
        // Status lines below a page keep the box's red.
        const QTextBlock last = w->ui->textBrowser_status->document()->lastBlock();
        // Only the first fragment of the last block is checked. It must carry the status box's red
        // even though a page was shown above it.
        QCOMPARE(last.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
    }

    void a_click_on_the_page_leaves_status_lines_red_data() {
        QTest::addColumn<bool>("on_link");
        QTest::newRow("on the download link") << true;
        QTest::newRow("on the text before it") << false;
    }

    // The window must be shown and exposed so the viewport has a real layout for cursorRect() and
    // the mouse click. on_link picks either the first anchored fragment or the first plain one.
    void a_click_on_the_page_leaves_status_lines_red() {
        QFETCH(bool, on_link);
        QVERIFY(start_server(certificates_.server, certificates_.server_key));
        serve_manifest(200, "{\"version\": 4.8}");
        MyWidget* w = make_window();
        QVERIFY(w);
        QTextBrowser* box = w->ui->textBrowser_status;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(press_update_and_wait(*w, *server));
        QVERIFY(QTest::qWaitFor(
            [&] { return status_plain(*w) == QString("检查到新版，请下载：下载链接。"); }, 20000));

        OpenedUrls opened(QStringLiteral("https"));
        const auto where = fragment_centre(box, [&](const QTextFragment& fragment) {
            return fragment.charFormat().isAnchor() == on_link;
        });
        QVERIFY(where);
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, *where);
        const QList<QUrl> expected_opened =
            on_link ? QList<QUrl>{QUrl(update_server + "/upload/Lumorav4.8.exe")} : QList<QUrl>{};
        // QTRY_COMPARE polls until the list matches, because opening the address goes through the
        // event loop.
        QTRY_COMPARE(opened.urls, expected_opened);

        // After the click, the next failure line must still be plain red text, with no anchor or
        // underline left over from where the click put the cursor.
        serve_manifest(200, "[]");
        QVERIFY(press_update_and_wait(*w, *server));
        QVERIFY(QTest::qWaitFor([&] { return status_plain(*w).contains('\n'); }, 20000));
        const QTextBlock last = box->document()->lastBlock();
        QVERIFY(last.text().startsWith("检查升级失败："));
        for (auto it = last.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QCOMPARE(format.foreground().color(), QColor(Qt::red));
            QVERIFY(!format.isAnchor());
            QVERIFY(!format.fontUnderline());
        }
    }

    // The server accepts the connection but stalls the TLS handshake, so the first press times out
    // after 1 s and the server holds that one connection.
    void the_press_after_a_stalled_handshake_connects_anew() {
        QVERIFY(start_server(certificates_.server, certificates_.server_key));
        serve_manifest(200, "{\"version\": 4.8}");
        server->set_handshakes(HttpsTestServer::Handshake::Stall);
        timeout = std::chrono::milliseconds(1000);
        MyWidget* w = make_window();
        QVERIFY(w);
        w->ui->textBrowser_status->clear();
        w->ui->pushButton_update->click();
        QVERIFY(QTest::qWaitFor([&] { return !status_plain(*w).isEmpty(); }, 20000));
        const QString timed_out = status_plain(*w);
        QCOMPARE(timed_out, QString("检查升级失败：升级服务器在 1 秒内没有回答。"));
        QCOMPARE(server->held_connections(), 1);

        // The server answers again on the same port; the next press must reach it.
        server->set_handshakes(HttpsTestServer::Handshake::Complete);
        // The second press must open a new connection and complete. held_connections still being 1
        // shows it added no further stalled connection.
        w->ui->pushButton_update->click();
        QVERIFY(QTest::qWaitFor([&] { return status_plain(*w) != timed_out; }, 20000));
        QCOMPARE(status_plain(*w), QString("检查到新版，请下载：下载链接。"));
        QCOMPARE(link_targets(w->ui->textBrowser_status->document()),
                 QStringList{update_server + "/upload/Lumorav4.8.exe"});
        QCOMPARE(server->held_connections(), 1);
    }

    // The server never answers, so the first check stays running for its 500 ms. The two extra
    // presses come after the request arrives and while the check runs.
    void a_press_while_a_check_runs_is_ignored() {
        QVERIFY(start_server(certificates_.server, certificates_.server_key));
        Response silent;
        silent.never_answer = true;
        server->set_response(kManifest, silent);
        timeout = std::chrono::milliseconds(500);
        MyWidget* w = make_window();
        QVERIFY(w);
        w->ui->textBrowser_status->clear();
        w->ui->pushButton_update->click();
        QVERIFY(QTest::qWaitFor([&] { return server->requests().size() == 1; }, 20000));
        w->ui->pushButton_update->click();
        w->ui->pushButton_update->click();
        QVERIFY(QTest::qWaitFor([&] { return !status_plain(*w).isEmpty(); }, 20000));
        QTest::qWait(100);
        // One request and a single time-out line show that the extra presses started nothing.
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(status_plain(*w), QString("检查升级失败：升级服务器在 0.5 秒内没有回答。"));
    }

    // No server is started, so update_server is empty. The message is compared right after the
    // click without waiting, so it must appear synchronously. The second press adds an English
    // line, and only that last line is compared.
    void a_build_without_an_update_server_says_so() {
        MyWidget* w = make_window();
        QVERIFY(w);
        w->ui->textBrowser_status->clear();
        w->ui->pushButton_update->click();
        QCOMPARE(status_plain(*w), QString("此版本没有设置升级服务器，无法检查升级。"));
        w->language_qm = "english.qm";
        w->ui->pushButton_update->click();
        QCOMPARE(status_plain(*w).split('\n').last(),
                 QString("This build has no update server, so it cannot check for updates."));
    }

    // Port 1 has no listener here, but the expected line shows the window refuses the http address
    // and names it before trying to connect.
    void an_update_server_that_is_not_https_is_not_asked() {
        // Plain http would let anyone on the way hand out a different installer link.
        update_server = "http://127.0.0.1:1";
        MyWidget* w = make_window();
        QVERIFY(w);
        w->ui->textBrowser_status->clear();
        w->ui->pushButton_update->click();
        QCOMPARE(
            status_plain(*w),
            QString("此版本的升级服务器地址不是 https 地址，无法检查升级：http://127.0.0.1:1"));
    }

    // The Windows rows expect the program directory joined with a backslash for install and a
    // forward slash for uninstall. The other-system rows expect neither a launch nor a dialog.
    void driver_buttons_act_by_platform_data() {
        QTest::addColumn<QString>("os_name");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("script");  // the elevated script; empty: none
        QTest::addColumn<QString>("title");   // the dialog; empty: none
        QTest::addColumn<QString>("text");

        const QString run = LUMORA_PROGRAM_DIR;
        QTest::newRow("Windows install")
            << "Windows" << true << run + "\\win-dshow\\virtualcam-install.bat"
            << ""
            << "";
        QTest::newRow("Windows uninstall")
            << "Windows" << false << run + "/win-dshow/virtualcam-uninstall.bat"
            << ""
            << "";
        QTest::newRow("macOS install")
            << "Darwin" << true << ""
            << "安装虚拟摄像头"
            << "要在 Macos 上安装 虚拟摄像头，请到OBS官方下载安装包：\n"
               "https://obsproject.com/download\n"
               "根据您的硬件，下载不同的Macos版：x86_64/Intel或者arm64/Apple Silicon;\n"
               "安装 OBS;\n"
               "启动 OBS;\n"
               "单击“启动虚拟摄像头”（右下角），然后单击“停止虚拟摄像头”;\n"
               "关闭 OBS。";
        QTest::newRow("macOS uninstall") << "Darwin" << false << ""
                                         << "卸载虚拟摄像头"
                                         << "请将安装目录拖到废纸篓";
        QTest::newRow("Linux install")
            << "Linux" << true << ""
            << "安装虚拟摄像头"
            << "要在 Ubuntu 上创建 v4l2loopback 虚拟摄像头，请运行以下命令：\n"
               "sudo apt install v4l2loopback-dkms\n"
               "sudo modprobe v4l2loopback devices=1 exclusive_caps=1";
        QTest::newRow("Linux uninstall")
            << "Linux" << false << ""
            << "卸载虚拟摄像头"
            << "要在 Ubuntu 上卸载 v4l2loopback 虚拟摄像头，请运行以下命令：\n"
               "sudo modprobe -r v4l2loopback\n"
               "sudo apt remove v4l2loopback-dkms";
        QTest::newRow("other system, install") << "Haiku" << true << ""
                                               << ""
                                               << "";
        QTest::newRow("other system, uninstall") << "Haiku" << false << ""
                                                 << ""
                                                 << "";
    }

    // os_name is set on the fixture before make_window(), so the window is built with that
    // platform.
    void driver_buttons_act_by_platform() {
        QFETCH(QString, os_name);
        QFETCH(bool, install);
        QFETCH(QString, script);
        QFETCH(QString, title);
        QFETCH(QString, text);
        f->os_name = os_name;
        MyWidget* w = make_window();
        QVERIFY(w);
        // The instructions do not follow the interface language.
        w->language_qm = "english.qm";
        const QString status_before = status_plain(*w);
        QPushButton* button =
            install ? w->ui->pushButton_vc_install : w->ui->pushButton_vc_uninstall;

        button->click();
        button->click();  // each press acts anew

        if (script.isEmpty()) {
            QVERIFY(launches.isEmpty());
        } else {
            // "runas" is the Windows shell verb that asks for elevated rights. Both presses must
            // produce this same launch.
            const ShellLaunch expected{"runas", script, std::nullopt, std::nullopt, 1};
            QCOMPARE(launches.size(), 2);
            QVERIFY(launches.at(0) == expected);
            QVERIFY(launches.at(1) == expected);
        }
        if (title.isEmpty()) {
            QVERIFY(dialogs.isEmpty());
        } else {
            QCOMPARE(dialogs.size(), 2);
            for (const Dialog& d : dialogs) {
                QCOMPARE(d.title, title);
                QCOMPARE(d.label, QString());
                QCOMPARE(d.text, text);
            }
        }
        // The driver buttons write nothing to the status box on any platform.
        QCOMPARE(status_plain(*w), status_before);
    }
};

// QTEST_MAIN supplies main(), which runs the private slots in order and calls init() and cleanup()
// around each test. The moc include is needed because Q_OBJECT classes are declared in this .cpp.
QTEST_MAIN(TestMyWidgetUpdateDriver)
#include "tst_my_widget_update_driver.moc"
