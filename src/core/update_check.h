#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace lumora {

// The newest version that the update server offers, as its manifest writes it.
struct ManifestVersion {
    double value = 0.0;  // for the numeric comparison
    QString text;        // for the installer's file name, e.g. "4.8", "5", "5.0"
};

// The number under "version" of a manifest body: a JSON object whose "version" is a number
// (the last one wins when the key repeats, as in any JSON reader). No value for anything else:
// a body that is not JSON, a JSON value that is not an object, no "version", or a "version" that
// is text, a truth value, null, an array or an object. A UTF-8 byte-order mark before the object
// is skipped.
std::optional<ManifestVersion> read_manifest_version(const QByteArray& body);

// The shortest decimal text that reads back to `value`, keeping one fractional digit for a whole
// value ("5.0", "4.8", "0.0001", "1e+16"): the text of a number written as a real.
QString real_number_text(double value);

// True when the server offers a strictly newer version than the running one.
bool is_newer_version(double running_version, double offered_version);

// True for a usable update server base address: "https://" and a host, optionally a port,
// nothing after it (no user, path, query or fragment).
bool is_update_server_address(const QString& base_address);

// "<base>/upload/version.json"
QString manifest_address(const QString& base_address);
// "<base>/upload/Lumorav<version text>.exe"
QString installer_address(const QString& base_address, const QString& version_text);

// The status box's pages after a check: a link to the installer, or the up-to-date notice, in
// Chinese or English. Whole HTML documents, one paragraph each.
QString new_version_page(bool chinese, const QString& installer_url);
QString up_to_date_page(bool chinese);

}  // namespace lumora
