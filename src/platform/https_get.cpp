#include "platform/https_get.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

namespace lumora {

namespace {

// Errors that stand for an HTTP status the server did send (404, 500, ...), as opposed to a
// failure to get an answer at all.
bool is_http_status_error(QNetworkReply::NetworkError error) {
    return error >= QNetworkReply::ContentAccessDenied &&
           error <= QNetworkReply::UnknownServerError && error != QNetworkReply::ProtocolFailure &&
           error != QNetworkReply::ProtocolUnknownError;
}

bool is_redirect_status(int status) {
    return status >= 300 && status < 400;
}

}  // namespace

HttpsGet::HttpsGet(HttpsGetSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { give_up(HttpsAnswer::Failure::TimedOut); });
}

HttpsGet::~HttpsGet() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

bool HttpsGet::get(const QUrl& url) {
    if (reply_ || !url.isValid() || url.scheme() != QLatin1String("https")) {
        return false;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!settings_.trusted_certificates.isEmpty()) {
        tls.setCaCertificates(settings_.trusted_certificates);
    }
    request.setSslConfiguration(tls);

    body_.clear();
    given_up_ = HttpsAnswer::Failure::None;
    certificate_refused_ = false;
    // A manager keeps its connections for reuse, also one stuck in a handshake that a given-up
    // GET left behind; its own manager, dropped with it, takes every connection along.
    manager_ = new QNetworkAccessManager(this);
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpsGet::read_body);
    connect(reply_, &QNetworkReply::finished, this, &HttpsGet::reply_finished);
    // Qt reports a refused certificate here, before the handshake fails with the same error as
    // any other handshake failure.
    connect(reply_, &QNetworkReply::sslErrors, this, [this] { certificate_refused_ = true; });
    deadline_.start(settings_.timeout);
    return true;
}

void HttpsGet::read_body() {
    if (!reply_ || given_up_ != HttpsAnswer::Failure::None) {
        return;
    }
    // One byte beyond the limit tells an over-long body from one of exactly the limit.
    body_ += reply_->read(settings_.body_limit + 1 - body_.size());
    if (body_.size() > settings_.body_limit) {
        body_.truncate(settings_.body_limit);
        give_up(HttpsAnswer::Failure::TooLarge);
    }
}

void HttpsGet::give_up(HttpsAnswer::Failure reason) {
    if (!reply_ || given_up_ != HttpsAnswer::Failure::None) {
        return;
    }
    given_up_ = reason;
    reply_->abort();  // finishes the reply, now or from the event loop
}

void HttpsGet::reply_finished() {
    QNetworkReply* reply = reply_;
    if (reply == nullptr || sender() != reply) {
        return;
    }
    deadline_.stop();
    read_body();

    HttpsAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = body_;
    answer.detail = reply->errorString();
    const QNetworkReply::NetworkError error = reply->error();
    if (given_up_ != HttpsAnswer::Failure::None) {
        answer.failure = given_up_;
    } else if (error == QNetworkReply::InsecureRedirectError) {
        answer.failure = HttpsAnswer::Failure::RedirectRefused;
    } else if (error == QNetworkReply::TooManyRedirectsError) {
        answer.failure = HttpsAnswer::Failure::TooManyRedirects;
    } else if (error == QNetworkReply::ProtocolUnknownError && is_redirect_status(answer.status)) {
        // Qt's "unknown protocol" stands for a redirect target it cannot follow: none, one that
        // is no address, or one of another scheme.
        const QUrl target = QUrl::fromEncoded(reply->rawHeader("Location"));
        answer.failure = target.isValid() && !target.isEmpty()
                             ? HttpsAnswer::Failure::RedirectRefused
                             : HttpsAnswer::Failure::RedirectWithoutTarget;
    } else if (error == QNetworkReply::SslHandshakeFailedError) {
        // Qt's wording names the refused certificate's fault, or the handshake's.
        answer.failure = certificate_refused_ ? HttpsAnswer::Failure::Certificate
                                              : HttpsAnswer::Failure::Handshake;
    } else if (error != QNetworkReply::NoError &&
               !(answer.status > 0 && is_http_status_error(error))) {
        answer.failure = HttpsAnswer::Failure::Network;
    }
    if (answer.failure == HttpsAnswer::Failure::None) {
        answer.detail.clear();
    } else {
        answer.body.clear();
    }

    reply_.clear();
    body_.clear();
    reply->disconnect(this);
    manager_->deleteLater();  // and the reply, its child
    manager_.clear();
    // Last: the receiver may start the next GET from within.
    emit finished(answer);
}

}  // namespace lumora
