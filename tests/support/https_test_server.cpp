#include "support/https_test_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>

namespace lumora {

namespace {

constexpr int kOpensslLimitMs = 20000;

bool run_openssl(const QString& dir, const QStringList& arguments, QString* error) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(kOpensslLimitMs) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2 %3")
                     .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                          QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList new_key_arguments() {
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

bool make_ca(const QString& dir, const QString& name, QString* error) {
    return run_openssl(
        dir,
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + new_key_arguments() +
            QStringList{
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        error);
}

// A server certificate `name`.crt/.key for `subject_alt_name`, signed by the CA `ca`.
bool make_server_certificate(const QString& dir, const QString& name, const QString& common_name,
                             const QString& subject_alt_name, const QString& ca, QString* error) {
    QFile extensions(QDir(dir).filePath(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write the extensions file");
        return false;
    }
    extensions.write(
        "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=" +
        subject_alt_name.toLatin1() + "\n");
    extensions.close();
    return run_openssl(
               dir,
               QStringList{QStringLiteral("req"), QStringLiteral("-new")} + new_key_arguments() +
                   QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                               QStringLiteral("-out"), name + QStringLiteral(".csr"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=") + common_name},
               error) &&
           run_openssl(
               dir,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".crt"),
                QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-out"), name + QStringLiteral(".crt"), QStringLiteral("-extfile"),
                name + QStringLiteral(".ext")},
               error);
}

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

bool TestCertificates::make(QString* error) {
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString dir = temporary.path();
    const QString ip = QStringLiteral("IP:127.0.0.1");
    if (!make_ca(dir, QStringLiteral("trusted-ca"), error) ||
        !make_ca(dir, QStringLiteral("unknown-ca"), error) ||
        !make_server_certificate(dir, QStringLiteral("server"), QStringLiteral("127.0.0.1"), ip,
                                 QStringLiteral("trusted-ca"), error) ||
        !make_server_certificate(dir, QStringLiteral("other-name"), QStringLiteral("other.example"),
                                 QStringLiteral("DNS:other.example"), QStringLiteral("trusted-ca"),
                                 error) ||
        !make_server_certificate(dir, QStringLiteral("untrusted"), QStringLiteral("127.0.0.1"), ip,
                                 QStringLiteral("unknown-ca"), error)) {
        return false;
    }
    const auto certificate = [&](const QString& name) {
        return QSslCertificate(read_file(QDir(dir).filePath(name + QStringLiteral(".crt"))));
    };
    const auto key = [&](const QString& name) {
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
        *error = QStringLiteral("Qt could not read a certificate or key that openssl made");
        return false;
    }
    return true;
}

HttpsTestServer::HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this,
            &HttpsTestServer::accept_connections);
}

HttpsTestServer::~HttpsTestServer() {
    for (const QPointer<QSslSocket>& socket : silent_) {
        if (socket) {
            socket->abort();
        }
    }
}

bool HttpsTestServer::listen() {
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
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (socket == nullptr) {
            continue;
        }
        socket->setParent(this);
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            heads_.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
        if (socket->bytesAvailable() > 0) {
            serve(socket);
        }
    }
}

void HttpsTestServer::serve(QSslSocket* socket) {
    QByteArray& head = heads_[socket];
    if (head.endsWith("\r\n\r\n")) {
        return;  // answered, or kept silent on purpose
    }
    head += socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    head.truncate(end + 4);
    requests_ << head.left(end);
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = request_line.value(1);
    Response response;
    response.status = 404;
    response.body = "no such file";
    if (responses_.contains(path)) {
        response = responses_.value(path);
    }
    if (response.never_answer) {
        silent_ << socket;
        return;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                        reason_phrase(response.status) + "\r\n";
    answer += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    answer += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) {
        answer += name + ": " + value + "\r\n";
    }
    answer += "\r\n";
    socket->write(answer + response.body);
    socket->disconnectFromHost();  // after the buffered answer is written
}

}  // namespace lumora
