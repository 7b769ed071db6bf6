#include "core/update_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumora {

namespace {

// Qt's JSON reader keeps 5.0 and 5 alike as an integer, but the installer's file name must keep
// the manifest's own form. So the literal of the top-level "version" member is read from the
// body itself. The body has already been read as a valid JSON object by Qt; this walk only
// steps over values and never has to judge validity.
class TopLevelScanner {
public:
    explicit TopLevelScanner(const QByteArray& body) : s_(body) {}

    // The literal text of the last top-level member named `key`, or empty.
    QByteArray last_member_literal(const QString& key) {
        QByteArray found;
        skip_space();
        if (!take('{')) {
            return found;
        }
        skip_space();
        if (take('}')) {
            return found;
        }
        while (i_ < s_.size()) {
            skip_space();
            const qsizetype key_start = i_;
            skip_string();
            const QString name = decoded_string(s_.mid(key_start, i_ - key_start));
            skip_space();
            take(':');
            skip_space();
            const qsizetype value_start = i_;
            skip_value();
            if (name == key) {
                found = s_.mid(value_start, i_ - value_start);
            }
            skip_space();
            if (!take(',')) {
                break;
            }
        }
        return found;
    }

private:
    static QString decoded_string(const QByteArray& literal) {
        const QJsonDocument doc = QJsonDocument::fromJson('[' + literal + ']');
        return doc.array().at(0).toString();
    }

    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void skip_space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    void skip_string() {
        ++i_;  // the opening quote
        while (i_ < s_.size() && s_[i_] != '"') {
            i_ += s_[i_] == '\\' ? 2 : 1;
        }
        ++i_;  // the closing quote
    }
    void skip_value() {
        if (i_ >= s_.size()) {
            return;
        }
        if (s_[i_] == '"') {
            skip_string();
            return;
        }
        if (s_[i_] == '{' || s_[i_] == '[') {
            int depth = 0;
            do {
                if (s_[i_] == '"') {
                    skip_string();
                    continue;
                }
                if (s_[i_] == '{' || s_[i_] == '[') {
                    ++depth;
                } else if (s_[i_] == '}' || s_[i_] == ']') {
                    --depth;
                }
                ++i_;
            } while (depth > 0 && i_ < s_.size());
            return;
        }
        // A number or a literal (true, false, null): up to the next separator.
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ' &&
               s_[i_] != '\t' && s_[i_] != '\n' && s_[i_] != '\r') {
            ++i_;
        }
    }

    const QByteArray& s_;
    qsizetype i_ = 0;
};

// Line breaks between the tags keep the page readable; Qt's rich text shows indentation there,
// and a line break after the last tag, as a trailing blank in the paragraph, so there is none.
QString page_with_paragraph(const QString& paragraph) {
    return QStringLiteral("<html>\n<body>\n<p>") + paragraph +
           QStringLiteral("</p>\n</body>\n</html>");
}

bool written_as_real(const QByteArray& literal) {
    return literal.contains('.') || literal.contains('e') || literal.contains('E');
}

}  // namespace

std::optional<ManifestVersion> read_manifest_version(const QByteArray& body) {
    // Windows editors often start a UTF-8 file with a byte-order mark, which JSON readers may
    // skip. It is dropped once here, so that the validation and the literal's scan below read
    // the same bytes.
    const QByteArray json = body.startsWith("\xEF\xBB\xBF") ? body.mid(3) : body;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QLatin1String("version")).isDouble()) {
        return std::nullopt;
    }
    // Value and text both come from the literal, so the installer named is the version compared.
    const QByteArray literal = TopLevelScanner(json).last_member_literal(QStringLiteral("version"));
    bool is_number = false;
    ManifestVersion result;
    result.value = literal.toDouble(&is_number);
    if (!is_number) {
        return std::nullopt;
    }
    // A whole number keeps its digits as written, also beyond 64 bits.
    result.text =
        written_as_real(literal) ? real_number_text(result.value) : QString::fromLatin1(literal);
    return result;
}

QString real_number_text(double value) {
    // Shortest round-trip digits and the decimal exponent, e.g. "-4.8e+00".
    const QString e_form = QString::number(value, 'e', QLocale::FloatingPointShortest);
    const qsizetype e_at = e_form.indexOf(QLatin1Char('e'));
    QString mantissa = e_form.left(e_at);
    const int exponent = e_form.mid(e_at + 1).toInt();
    // Qt drops the sign of a negative zero; the sign bit keeps it.
    const QString sign = std::signbit(value) ? QStringLiteral("-") : QString();
    if (mantissa.startsWith(QLatin1Char('-'))) {
        mantissa.remove(0, 1);
    }
    const QString digits = QString(mantissa).remove(QLatin1Char('.'));

    if (exponent < -4 || exponent >= 16) {
        QString text = sign + digits.left(1);
        if (digits.size() > 1) {
            text += QLatin1Char('.') + digits.mid(1);
        }
        const QString exponent_digits =
            QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
        return text + QLatin1Char('e') + QLatin1Char(exponent < 0 ? '-' : '+') + exponent_digits;
    }
    if (exponent < 0) {
        return sign + QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
    const qsizetype whole_digits = exponent + 1;
    QString whole = digits.left(whole_digits);
    whole += QString(std::max<qsizetype>(0, whole_digits - digits.size()), QLatin1Char('0'));
    QString fraction = digits.mid(whole_digits);
    if (fraction.isEmpty()) {
        fraction = QStringLiteral("0");
    }
    return sign + whole + QLatin1Char('.') + fraction;
}

bool is_newer_version(double running_version, double offered_version) {
    return running_version < offered_version;
}

bool is_update_server_address(const QString& base_address) {
    const QUrl url(base_address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() &&
           !url.hasFragment();
}

QString manifest_address(const QString& base_address) {
    return base_address + QStringLiteral("/upload/version.json");
}

QString installer_address(const QString& base_address, const QString& version_text) {
    return base_address + QStringLiteral("/upload/") + QStringLiteral("Lumora") +
           QStringLiteral("v") + version_text + QStringLiteral(".exe");
}

QString new_version_page(bool chinese, const QString& installer_url) {
    const QString link = QStringLiteral("<a href=\"") + installer_url.toHtmlEscaped() +
                         QStringLiteral("\">") +
                         (chinese ? QStringLiteral("下载链接") : QStringLiteral("download")) +
                         QStringLiteral("</a>");
    const QString lead = chinese
                             ? QStringLiteral("检查到新版，请下载：")
                             : QStringLiteral("A new version has been detected, please download: ");
    return page_with_paragraph(lead + link + QStringLiteral("。"));
}

QString up_to_date_page(bool chinese) {
    const QString notice = chinese ? QStringLiteral("您使用的已经是最新版。")
                                   : QStringLiteral("You are already using the latest version. ");
    return page_with_paragraph(notice);
}

}  // namespace lumora
