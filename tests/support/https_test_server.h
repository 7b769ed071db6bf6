#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTcpSocket>
#include <chrono>

namespace lumora {

// Certificates made with openssl before the tests run (make-test-certificates.sh, run by CTest
// as a fixture). The client under test trusts `ca` alone.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;  // for 127.0.0.1, signed by ca
    QSslKey server_key;
    QSslCertificate other_name;  // for other.example, signed by ca
    QSslKey other_name_key;
    QSslCertificate untrusted;  // for 127.0.0.1, signed by a CA that the client does not know
    QSslKey untrusted_key;

    // Reads them from `dir`; false, with the reason in `error`, when one is missing.
    bool load(const QString& dir, QString* error);
};

// An HTTPS/1.1 server on 127.0.0.1 that answers each path with a response set by the test, one
// request per connection. Lives in the test's thread; runs from its event loop.
class HttpsTestServer : public QObject {
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool never_answer = false;  // reads the request and keeps the connection silent
        // Above zero: the body is sent one byte per interval after the head, not at once.
        std::chrono::milliseconds trickle_interval{0};
    };

    HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key);
    ~HttpsTestServer() override;

    bool listen();
    quint16 port() const { return server_.serverPort(); }
    QString base_address() const;  // "https://127.0.0.1:<port>"

    // The answer for a path such as "/upload/version.json"; other paths get 404.
    void set_response(const QByteArray& path, const Response& response);
    // Request heads received, in order (the request line and the header lines).
    QList<QByteArray> requests() const { return requests_; }

    // How the server meets the TLS handshake of the connections it accepts from now on;
    // connections accepted before a change keep their way.
    enum class Handshake {
        Complete,  // TLS as set up, then the answer for the request's path
        Stall,     // reads the client's hello and answers nothing: up, but never completing
        Refuse,    // answers the hello with a fatal "protocol version" alert, as a server that
                   // shares no TLS version with the client does, and keeps the connection open
    };
    void set_handshakes(Handshake way) { server_.handshake = way; }
    // Speaks only TLS 1.0 from now on, as old servers do. Lumora's client asks for 1.2 or later,
    // so the handshake fails on the protocol version although the certificate is valid.
    void speak_only_tls_1_0();

    // Connections held without an answer so far: the handshakes stalled or refused, and the
    // requests never answered (Response::never_answer). So that a test can see whether the
    // client lets go of a connection it gave up on, the server never closes one of them.
    int held_connections() const;
    // How many of them the client has not yet closed.
    int open_held_connections() const;

private:
    // QSslServer starts the handshake on every connection it accepts; this one can hold back.
    class Listener : public QSslServer {
    public:
        Handshake handshake = Handshake::Complete;
        QList<QPointer<QTcpSocket>> held;  // see held_connections()

    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    void accept_connections();
    void serve(QSslSocket* socket);

    Listener server_;
    QHash<QByteArray, Response> responses_;
    QList<QByteArray> requests_;
    QHash<QSslSocket*, QByteArray> heads_;  // each connection's request head so far
};

}  // namespace lumora
