#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace lumora {

struct HttpsGetSettings {
    // The whole request, from sending to the last byte, must fit in this.
    std::chrono::milliseconds timeout{5000};
    // More body than this ends the request unread.
    qint64 body_limit = 64 * 1024;
    // Certificate authorities trusted instead of the system's; empty: the system's store.
    QList<QSslCertificate> trusted_certificates;
};

struct HttpsAnswer {
    enum class Failure {
        None,                   // an HTTP answer arrived whole: see status and body
        TimedOut,               // no whole answer within the time-out
        TooLarge,               // the body exceeded the limit
        RedirectRefused,        // a redirect to another server or scheme
        TooManyRedirects,       // more redirects on the same server than are followed
        RedirectWithoutTarget,  // a redirect with no Location, or one that is no address
        Certificate,            // the server's certificate was refused
        Handshake,              // the TLS handshake failed otherwise (no common version, an
                                // alert from the server, ...)
        Network,                // no connection, name lookup failed, or the answer broke off
    };
    Failure failure = Failure::None;
    int status = 0;   // the HTTP status code; 0 when no answer arrived
    QByteArray body;  // at most the body limit
    QString detail;   // Qt's wording of a failure, for reports
};

// One HTTPS GET at a time, asynchronous, on the thread that owns the object (the GUI thread in
// Lumora). The server is always authenticated by TLS; redirects are followed only to the same
// scheme, host and port. The answer arrives through `finished`, exactly once per accepted get.
// Each GET opens its own connection and closes it when it ends, so that one the server left
// hanging cannot hold up the next.
class HttpsGet : public QObject {
    Q_OBJECT

public:
    explicit HttpsGet(HttpsGetSettings settings = {}, QObject* parent = nullptr);
    ~HttpsGet() override;

    // Sends a GET of `url` with no query, body or headers of its own. False, with nothing sent,
    // while an earlier GET is in flight or when `url` is not an https address.
    bool get(const QUrl& url);
    bool in_flight() const { return !reply_.isNull(); }

signals:
    void finished(const lumora::HttpsAnswer& answer);

private:
    void read_body();
    void give_up(HttpsAnswer::Failure reason);
    void reply_finished();

    HttpsGetSettings settings_;
    // The manager made for the GET in flight alone (the reply's parent); none between GETs.
    QPointer<QNetworkAccessManager> manager_;
    QPointer<QNetworkReply> reply_;
    QTimer deadline_;
    QByteArray body_;
    HttpsAnswer::Failure given_up_ = HttpsAnswer::Failure::None;
    bool certificate_refused_ = false;  // for the GET in flight
};

}  // namespace lumora
