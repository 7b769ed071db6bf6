// The update check's HTTPS request against real TLS servers on 127.0.0.1.
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "platform/https_get.h"
#include "support/https_test_server.h"

using namespace lumora;
using Failure = HttpsAnswer::Failure;
using Response = HttpsTestServer::Response;

// Both types ride in QVariants: HttpsAnswer in QSignalSpy's recorded arguments, and Response as a
// column in the times_out rows.
Q_DECLARE_METATYPE(lumora::HttpsAnswer)
Q_DECLARE_METATYPE(lumora::HttpsTestServer::Response)

namespace {

// The certificate that the server shows, and for OnlyTls10 the good one over TLS 1.0 alone.
enum class Server { Good, OtherName, Untrusted, OnlyTls10 };

// Every test asks for this path first. Redirect rows lead on to /upload/v.json, which those tests
// serve with the body "moved".
const QByteArray kManifest = "/upload/version.json";

// Appends kManifest to the server's base address, so the URL carries whatever port the server got
// when it began listening.
QUrl manifest_url(const HttpsTestServer& server) {
    return QUrl(server.base_address() + QString::fromLatin1(kManifest));
}

}  // namespace

// Each test starts its own HttpsTestServer. certificates_ is loaded once in initTestCase and
// supplies both the servers' certificates and keys and the one authority the client trusts.
class TestHttpsGet : public QObject {
    Q_OBJECT

    TestCertificates certificates_;

    // Good and OnlyTls10 share the good certificate and key and differ only in the TLS 1.0
    // restriction. A failed listen() returns null, which every caller checks with QVERIFY(server)
    // before using it.
    std::unique_ptr<HttpsTestServer> start_server(Server which) {
        std::unique_ptr<HttpsTestServer> server;
        switch (which) {
            case Server::Good:
            case Server::OnlyTls10:
                server = std::make_unique<HttpsTestServer>(certificates_.server,
                                                           certificates_.server_key);
                break;
            case Server::OtherName:
                server = std::make_unique<HttpsTestServer>(certificates_.other_name,
                                                           certificates_.other_name_key);
                break;
            case Server::Untrusted:
                server = std::make_unique<HttpsTestServer>(certificates_.untrusted,
                                                           certificates_.untrusted_key);
                break;
        }
        if (which == Server::OnlyTls10) {
            server->speak_only_tls_1_0();
        }
        if (!server->listen()) {
            return nullptr;
        }
        return server;
    }

    // The client trusts only the test authority, so the Untrusted server's certificate fails. The
    // ten-second default is well above what any ordinary row needs. The time-out tests pass
    // shorter limits, and the refused-handshake row uses ten seconds on purpose.
    HttpsGetSettings settings(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        HttpsGetSettings s;
        s.timeout = timeout;
        s.trusted_certificates = {certificates_.ca};
        return s;
    }

    // Runs one GET to the end; the answer, or no value when none came within a generous limit.
    static std::optional<HttpsAnswer> fetch(HttpsGet& get, const QUrl& url) {
        // The spy exists before get() is called, so a finished signal sent at once is still
        // recorded. A refused get(), no signal within 20 s, or more than one signal all give no
        // value. The 20 s wait exceeds every time-out used here.
        QSignalSpy spy(&get, &HttpsGet::finished);
        if (!get.get(url) || !spy.wait(20000) || spy.size() != 1) {
            return std::nullopt;
        }
        // The HttpsAnswer is the first argument of the one finished emission.
        return spy.at(0).at(0).value<HttpsAnswer>();
    }

private slots:
    // Registration lets the spy's QVariants hold HttpsAnswer. A failed certificate load stops
    // every test, with the loader's error text.
    void initTestCase() {
        qRegisterMetaType<HttpsAnswer>();
        QString error;
        QVERIFY2(certificates_.load(LUMORA_TEST_CERTIFICATE_DIR, &error), qPrintable(error));
    }

    // Each row pairs what the server sends with what the client must report. The body limit is 64
    // KiB: 65536 bytes arrive whole, while 65537 bytes or 10 MB give TooLarge with the status kept
    // and the body empty. Certificate and handshake failures report status 0, because no HTTP
    // answer was read.
    void answers_data() {
        QTest::addColumn<int>("server_kind");
        QTest::addColumn<int>("status");  // what the server answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("location");  // a redirect target; "%" is the port
        QTest::addColumn<int>("failure");          // what the client reports
        QTest::addColumn<int>("answer_status");
        QTest::addColumn<QByteArray>("answer_body");

        // The columns hold ints, so enum values are stored as ints and cast back in answers().
        const auto good = int(Server::Good);
        const QByteArray manifest = "{\"version\": 4.8}";
        QTest::newRow("200") << good << 200 << manifest << QByteArray() << int(Failure::None) << 200
                             << manifest;
        QTest::newRow("404 keeps its status and body")
            << good << 404 << QByteArray("gone") << QByteArray() << int(Failure::None) << 404
            << QByteArray("gone");
        QTest::newRow("403 is an answer, not a network failure")
            << good << 403 << QByteArray("forbidden") << QByteArray() << int(Failure::None) << 403
            << QByteArray("forbidden");
        QTest::newRow("503 keeps its status and body")
            << good << 503 << QByteArray("maintenance") << QByteArray() << int(Failure::None) << 503
            << QByteArray("maintenance");
        QTest::newRow("body of exactly the limit")
            << good << 200 << QByteArray(64 * 1024, 'x') << QByteArray() << int(Failure::None)
            << 200 << QByteArray(64 * 1024, 'x');
        QTest::newRow("body one byte over the limit")
            << good << 200 << QByteArray(64 * 1024 + 1, 'x') << QByteArray()
            << int(Failure::TooLarge) << 200 << QByteArray();
        QTest::newRow("10 MB body")
            << good << 200 << QByteArray(10 * 1024 * 1024, 'x') << QByteArray()
            << int(Failure::TooLarge) << 200 << QByteArray();
        QTest::newRow("certificate for another name")
            << int(Server::OtherName) << 200 << manifest << QByteArray()
            << int(Failure::Certificate) << 0 << QByteArray();
        QTest::newRow("certificate from an unknown authority")
            << int(Server::Untrusted) << 200 << manifest << QByteArray()
            << int(Failure::Certificate) << 0 << QByteArray();
        // The handshake fails on the version, not on the certificate, which is valid.
        QTest::newRow("server that speaks only TLS 1.0")
            << int(Server::OnlyTls10) << 200 << manifest << QByteArray() << int(Failure::Handshake)
            << 0 << QByteArray();
        // A 301 without Location and a 302 whose Location has an unbalanced bracket both give
        // RedirectWithoutTarget. The redirect's status is kept and its body is dropped.
        QTest::newRow("redirect without a target")
            << good << 301 << QByteArray("moved") << QByteArray()
            << int(Failure::RedirectWithoutTarget) << 301 << QByteArray();
        QTest::newRow("redirect to a target that is no address")
            << good << 302 << QByteArray() << QByteArray("https://[127.0.0.1:%/upload/v.json")
            << int(Failure::RedirectWithoutTarget) << 302 << QByteArray();
        QTest::newRow("redirect to another scheme")
            << good << 302 << QByteArray() << QByteArray("ftp://127.0.0.1:%/upload/v.json")
            << int(Failure::RedirectRefused) << 302 << QByteArray();
        QTest::newRow("redirect to plain http")
            << good << 302 << QByteArray() << QByteArray("http://127.0.0.1:%/upload/v.json")
            << int(Failure::RedirectRefused) << 302 << QByteArray();
        QTest::newRow("redirect to another server")
            << good << 302 << QByteArray() << QByteArray("https://localhost:%/upload/v.json")
            << int(Failure::RedirectRefused) << 302 << QByteArray();
        // A redirect to the same scheme, host and port is followed. The 301 leaves no trace in the
        // answer, which is the 200 "moved" from /upload/v.json.
        QTest::newRow("redirect on the same server")
            << good << 301 << QByteArray() << QByteArray("https://127.0.0.1:%/upload/v.json")
            << int(Failure::None) << 200 << QByteArray("moved");
    }

    void answers() {
        QFETCH(int, server_kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, location);
        QFETCH(int, failure);
        QFETCH(int, answer_status);
        QFETCH(QByteArray, answer_body);

        auto server = start_server(Server(server_kind));
        QVERIFY(server);
        Response response;
        response.status = status;
        response.body = body;
        if (!location.isEmpty()) {
            response.headers << qMakePair(
                QByteArray("Location"), location.replace('%', QByteArray::number(server->port())));
            server->set_response("/upload/v.json", Response{200, "moved", {}, false});
        }
        server->set_response(kManifest, response);

        HttpsGet get(settings());
        const auto answer = fetch(get, manifest_url(*server));
        QVERIFY(answer);
        QCOMPARE(int(answer->failure), failure);
        QCOMPARE(answer->status, answer_status);
        QCOMPARE(answer->body, answer_body);
        // detail must be empty exactly when the GET succeeded, and non-empty on every failure.
        QCOMPARE(answer->detail.isEmpty(), failure == int(Failure::None));
        // Once finished has been emitted, the client no longer counts a request as running.
        QVERIFY(!get.in_flight());
    }

    // Checks the request line is exactly the method, the path and HTTP/1.1, and that no
    // Content-Length header is sent. The header is looked for in any letter case through toLower.
    void sends_a_plain_get_of_the_path() {
        auto server = start_server(Server::Good);
        QVERIFY(server);
        server->set_response(kManifest, Response{200, "{}", {}, false});
        HttpsGet get(settings());
        QVERIFY(fetch(get, manifest_url(*server)));
        // requests() records one head per request received, so a count of one shows the client did
        // not retry.
        QCOMPARE(server->requests().size(), 1);
        const QByteArray head = server->requests().first();
        QVERIFY2(head.startsWith("GET /upload/version.json HTTP/1.1\r\n"), head.constData());
        QVERIFY(!head.toLower().contains("content-length"));
    }

    // Both rows run under a 600 ms limit. The silent server gives status 0. The trickle sends 30
    // bytes at 50 ms each, about 1.5 s in all, so only a limit on the whole exchange, not on the
    // gap between bytes, can end it. Its 200 was already read and is kept, but the partial body is
    // discarded.
    void times_out_data() {
        QTest::addColumn<Response>("response");
        QTest::addColumn<int>("answer_status");
        Response silent;
        silent.never_answer = true;
        QTest::newRow("silent server") << silent << 0;
        // Each byte comes well within the time-out; the whole body does not.
        Response trickle{200, QByteArray(30, 'x'), {}, false};
        trickle.trickle_interval = std::chrono::milliseconds(50);
        QTest::newRow("body trickling in past the time-out") << trickle << 200;
    }

    void times_out() {
        QFETCH(Response, response);
        QFETCH(int, answer_status);
        auto server = start_server(Server::Good);
        QVERIFY(server);
        server->set_response(kManifest, response);
        HttpsGet get(settings(std::chrono::milliseconds(600)));
        const auto answer = fetch(get, manifest_url(*server));
        QVERIFY(answer);
        QCOMPARE(answer->failure, Failure::TimedOut);
        QCOMPARE(answer->status, answer_status);
        QVERIFY(answer->body.isEmpty());
    }

    // Three ways a connection stalls. 1000 ms is enough when the handshake never completes. The
    // unanswered request gets 4000 ms so the handshake finishes and the request reaches the
    // server. The refused handshake gets 10 s so its failure comes from the refusal, not from a
    // time-out.
    void a_connection_given_up_is_closed_data() {
        using Handshake = HttpsTestServer::Handshake;
        QTest::addColumn<int>("handshake");
        QTest::addColumn<bool>("answered");  // whether the request's path is ever answered
        QTest::addColumn<int>("failure");
        // Long enough for the handshake where the request must reach the server, also on a
        // loaded machine.
        QTest::addColumn<int>("timeout_ms");
        QTest::newRow("handshake never completed")
            << int(Handshake::Stall) << true << int(Failure::TimedOut) << 1000;
        QTest::newRow("request never answered")
            << int(Handshake::Complete) << false << int(Failure::TimedOut) << 4000;
        QTest::newRow("handshake refused")
            << int(Handshake::Refuse) << true << int(Failure::Handshake) << 10000;
    }

    void a_connection_given_up_is_closed() {
        // The server holds the connection open; only the client's closing ends it. One left
        // open would stay with the program until it ends, and carry the next request too.
        QFETCH(int, handshake);
        QFETCH(bool, answered);
        QFETCH(int, failure);
        QFETCH(int, timeout_ms);
        auto server = start_server(Server::Good);
        QVERIFY(server);
        Response response{200, "{\"version\": 4.8}", {}, false};
        response.never_answer = !answered;
        server->set_response(kManifest, response);
        server->set_handshakes(HttpsTestServer::Handshake(handshake));
        HttpsGet get(settings(std::chrono::milliseconds(timeout_ms)));

        const auto answer = fetch(get, manifest_url(*server));
        QVERIFY(answer);
        QCOMPARE(int(answer->failure), failure);
        // Exactly one held connection shows that the client neither retried nor opened a second
        // connection.
        QCOMPARE(server->held_connections(), 1);
        // The server's count of open held connections falls to zero only once the client closes
        // its side, and this waits up to 10 s for that.
        QVERIFY(QTest::qWaitFor([&] { return server->open_held_connections() == 0; }, 10000));
    }

    // Five redirects are followed. A sixth ends the GET with TooManyRedirects and an empty body.
    void redirects_on_the_same_server_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QByteArray>("answer_body");
        QTest::newRow("five are followed") << 5 << int(Failure::None) << QByteArray("moved");
        QTest::newRow("six are too many") << 6 << int(Failure::TooManyRedirects) << QByteArray();
    }

    void redirects_on_the_same_server() {
        QFETCH(int, hops);
        QFETCH(int, failure);
        QFETCH(QByteArray, answer_body);
        auto server = start_server(Server::Good);
        QVERIFY(server);
        // The manifest leads to /hop/1, each hop to the next, the last one to the body.
        const auto hop = [](int n) -> QByteArray { return "/hop/" + QByteArray::number(n); };
        // Location values are absolute and built from the server's own base address, so every hop
        // stays on the same server.
        const QByteArray origin = server->base_address().toLatin1();
        // With hops = 2, the manifest points to /hop/1 and /hop/1 points to /upload/v.json, giving
        // two redirects before the body. With hops = 6, the chain has six redirects.
        for (int n = 0; n < hops; ++n) {
            Response redirect{302, {}, {}, false};
            const QByteArray target = n + 1 < hops ? hop(n + 1) : QByteArray("/upload/v.json");
            redirect.headers << qMakePair(QByteArray("Location"), QByteArray(origin + target));
            server->set_response(n == 0 ? kManifest : hop(n), redirect);
        }
        server->set_response("/upload/v.json", Response{200, "moved", {}, false});

        HttpsGet get(settings());
        const auto answer = fetch(get, manifest_url(*server));
        QVERIFY(answer);
        QCOMPARE(int(answer->failure), failure);
        QCOMPARE(answer->body, answer_body);
    }

    // The inner block destroys the server, so its port no longer listens. Connecting there must
    // give a Network failure with a detail text.
    void no_server_is_a_network_failure() {
        quint16 closed_port = 0;
        {
            auto server = start_server(Server::Good);
            QVERIFY(server);
            closed_port = server->port();
        }
        HttpsGet get(settings());
        const auto answer = fetch(
            get, QUrl(QStringLiteral("https://127.0.0.1:%1/upload/version.json").arg(closed_port)));
        QVERIFY(answer);
        QCOMPARE(answer->failure, Failure::Network);
        QVERIFY(!answer->detail.isEmpty());
    }

    // The silent server keeps the first GET running until its 300 ms limit. A second get() in that
    // time returns false and emits nothing, so the spy counts one emission, then two after the
    // next GET.
    void one_get_at_a_time() {
        auto server = start_server(Server::Good);
        QVERIFY(server);
        Response silent;
        silent.never_answer = true;
        server->set_response(kManifest, silent);
        HttpsGet get(settings(std::chrono::milliseconds(300)));
        QSignalSpy spy(&get, &HttpsGet::finished);
        const QUrl url = manifest_url(*server);
        QVERIFY(get.get(url));
        QVERIFY(get.in_flight());
        QVERIFY(!get.get(url));
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.size(), 1);
        // The next one may start as soon as the first has ended.
        QVERIFY(get.get(url));
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.size(), 2);
    }

    // One HttpsGet serves every check of a run: each answer comes from its own GET alone, so a
    // certificate refused before does not make a later failed handshake a certificate failure.
    void each_get_is_judged_on_its_own() {
        // One HttpsGet goes through three servers in turn. Each server is destroyed at the end of
        // its loop pass, before the next one starts.
        HttpsGet get(settings());
        const std::pair<Server, Failure> gets[] = {{Server::Untrusted, Failure::Certificate},
                                                   {Server::OnlyTls10, Failure::Handshake},
                                                   {Server::Good, Failure::None}};
        for (const auto& [which, failure] : gets) {
            auto server = start_server(which);
            QVERIFY(server);
            server->set_response(kManifest, Response{200, "{}", {}, false});
            const auto answer = fetch(get, manifest_url(*server));
            QVERIFY(answer);
            QCOMPARE(answer->failure, failure);
        }
    }

    // URLs that are not https are refused by get() itself. No request starts and finished is never
    // emitted, so nothing ever contacts port 1 or reads the file.
    void refuses_anything_but_https() {
        HttpsGet get(settings());
        QSignalSpy spy(&get, &HttpsGet::finished);
        QVERIFY(!get.get(QUrl(QStringLiteral("http://127.0.0.1:1/upload/version.json"))));
        QVERIFY(!get.get(QUrl(QStringLiteral("file:///etc/hostname"))));
        QVERIFY(!get.in_flight());
        QCOMPARE(spy.size(), 0);
    }

    // The HttpsGet is destroyed about 50 ms into a request the server never answers. The extra 50
    // ms wait lets queued events run, and answers staying 0 shows that no finished signal came
    // during or after destruction.
    void destroying_it_in_flight_reports_nothing() {
        auto server = start_server(Server::Good);
        QVERIFY(server);
        Response silent;
        silent.never_answer = true;
        server->set_response(kManifest, silent);
        int answers = 0;
        {
            HttpsGet get(settings());
            connect(&get, &HttpsGet::finished, this, [&answers] { ++answers; });
            QVERIFY(get.get(manifest_url(*server)));
            QTest::qWait(50);
        }
        QTest::qWait(50);
        QCOMPARE(answers, 0);
    }
};

// Runs without a GUI, on a core application whose event loop drives the sockets, the spy waits and
// qWaitFor.
QTEST_GUILESS_MAIN(TestHttpsGet)
#include "tst_https_get.moc"
