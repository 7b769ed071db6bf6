/*
 * A local HTTPS server for tests. Its Listener decides, per accepted connection, whether
 * QSslServer runs the TLS handshake or whether a raw TCP socket is held to stall or refuse it.
 * accept_connections wires each TLS socket to serve, which gathers the request head, records it,
 * and answers from responses_ (404 by default), either at once, one byte per tick, or never.
 * Sockets left unanswered go into server_.held and are aborted when the server is destroyed.
 * heads_ keeps each connection's partial head and also marks a connection as already served.
 */
#include "support/https_test_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>

namespace lumora {

namespace {

// Returns an empty array when the file cannot be opened, which then parses as a null certificate
// or key, so load() reports it.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Any status not listed gets the generic phrase; the status line still carries the real number.
QByteArray reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

}  // namespace

bool TestCertificates::load(const QString& dir, QString* error) {
    const auto certificate = [&](const QString& name) {
        return QSslCertificate(read_file(QDir(dir).filePath(name + QStringLiteral(".crt"))));
    };
    const auto key = [&](const QString& name) {
        // Keys are parsed as elliptic-curve keys, so a key file of another algorithm loads as null
        // and makes load() fail.
        return QSslKey(read_file(QDir(dir).filePath(name + QStringLiteral(".key"))), QSsl::Ec);
    };
    ca = certificate(QStringLiteral("trusted-ca"));
    server = certificate(QStringLiteral("server"));
    server_key = key(QStringLiteral("server"));
    other_name = certificate(QStringLiteral("other-name"));
    other_name_key = key(QStringLiteral("other-name"));
    untrusted = certificate(QStringLiteral("untrusted"));
    untrusted_key = key(QStringLiteral("untrusted"));
    if (ca.isNull() || server.isNull() || server_key.isNull() || other_name.isNull() ||
        other_name_key.isNull() || untrusted.isNull() || untrusted_key.isNull()) {
        *error = QStringLiteral(
                     "the test certificates in %1 are missing or unreadable; "
                     "tests/support/make-test-certificates.sh makes them")
                     .arg(dir);
        return false;
    }
    return true;
}

HttpsTestServer::HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    // The server does not ask the client for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this,
            &HttpsTestServer::accept_connections);
}

HttpsTestServer::~HttpsTestServer() {
    // QPointer entries become null once their socket is deleted, so only the sockets still alive
    // are aborted.
    for (const QPointer<QTcpSocket>& socket : server_.held) {
        if (socket) {
            socket->abort();
        }
    }
}

void HttpsTestServer::speak_only_tls_1_0() {
    // OpenSSL allows TLS 1.0 only at security level 0; Qt's own setting for the version is
    // deprecated, so OpenSSL is told directly.
    QSslConfiguration tls = server_.sslConfiguration();
    // These options go into the configuration used for later connections; sockets already accepted
    // keep theirs.
    tls.setBackendConfigurationOption("MinProtocol", QByteArray("TLSv1"));
    tls.setBackendConfigurationOption("MaxProtocol", QByteArray("TLSv1"));
    tls.setBackendConfigurationOption("CipherString", QByteArray("DEFAULT@SECLEVEL=0"));
    server_.setSslConfiguration(tls);
}

// In Stall and Refuse modes no QSslSocket is made, so no handshake ever starts on these
// connections.
void HttpsTestServer::Listener::incomingConnection(qintptr descriptor) {
    if (handshake == Handshake::Complete) {
        QSslServer::incomingConnection(descriptor);
        return;
    }
    // Reads what the client sends (its hello), so that its closing is seen.
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    const bool refuse = handshake == Handshake::Refuse;
    // The mutable answered flag is per connection, so the alert is sent once even if the client
    // keeps sending.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, refuse, answered = false]() mutable {
        socket->readAll();
        if (refuse && !answered) {
            // An alert record (21) of TLS 1.0, two bytes long: fatal (2), protocol version (70).
            socket->write(QByteArray::fromHex("15030100020246"));
            answered = true;
        }
    });
    held << socket;
}

int HttpsTestServer::held_connections() const {
    return int(server_.held.size());
}

int HttpsTestServer::open_held_connections() const {
    return int(std::count_if(
        server_.held.begin(), server_.held.end(), [](const QPointer<QTcpSocket>& socket) {
            return socket && socket->state() == QAbstractSocket::ConnectedState;
        }));
}

bool HttpsTestServer::listen() {
    // Port 0 lets the system pick a free port; port() and base_address() report it afterwards.
    return server_.listen(QHostAddress::LocalHost, 0);
}

QString HttpsTestServer::base_address() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void HttpsTestServer::set_response(const QByteArray& path, const Response& response) {
    responses_.insert(path, response);
}

void HttpsTestServer::accept_connections() {
    while (server_.hasPendingConnections()) {
        // A pending connection that is not a QSslSocket is skipped.
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (socket == nullptr) {
            continue;
        }
        // Parenting to the server makes the socket die with it at the latest.
        socket->setParent(this);
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // Dropping the entry keeps heads_ from holding a pointer to a deleted socket.
            heads_.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
        // Bytes may already be buffered before readyRead was connected, and then no signal would
        // come for them.
        if (socket->bytesAvailable() > 0) {
            serve(socket);
        }
    }
}

void HttpsTestServer::serve(QSslSocket* socket) {
    QByteArray& head = heads_[socket];
    // After a head is complete, later data, such as a request body or a second request, stays
    // unread and unanswered.
    if (head.endsWith("\r\n\r\n")) {
        return;  // answered, or kept silent on purpose
    }
    head += socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    // Anything after the blank line is cut off, so the stored head ends exactly at the blank line.
    head.truncate(end + 4);
    requests_ << head.left(end);
    // For "GET /a HTTP/1.1", element 1 is "/a". A malformed line yields an empty path, which gets
    // the 404.
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = request_line.value(1);
    Response response;
    response.status = 404;
    response.body = "no such file";
    if (responses_.contains(path)) {
        response = responses_.value(path);
    }
    if (response.never_answer) {
        // The head is left complete in heads_, so further reads on this socket are ignored too.
        server_.held << socket;
        return;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                        reason_phrase(response.status) + "\r\n";
    // Content-Length always counts the whole body, even when the body is trickled later.
    answer += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    answer += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) {
        answer += name + ": " + value + "\r\n";
    }
    answer += "\r\n";
    if (response.trickle_interval.count() <= 0) {
        socket->write(answer + response.body);
        // disconnectFromHost waits for pending writes, so the client still receives the full
        // answer.
        socket->disconnectFromHost();  // after the buffered answer is written
        return;
    }
    socket->write(answer);
    auto* timer = new QTimer(socket);
    // Each connection owns its copy of the body. For "abc" at 10 ms, three ticks write a, b and c,
    // and the fourth stops the timer and disconnects.
    connect(timer, &QTimer::timeout, socket, [socket, timer, rest = response.body]() mutable {
        if (rest.isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(rest.left(1));
        rest.remove(0, 1);
    });
    timer->start(response.trickle_interval);
}

}  // namespace lumora
