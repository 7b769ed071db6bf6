/*
 * Finds the font files offered for the countdown text by listing known font folders through a
 * caller-given DirectoryLister, so both the platform and the folder contents can be supplied from
 * outside. system_font_files picks the Windows or macOS scanner by the os string and turns a
 * lister's exception into no value. list_directory_entries is the real lister: it gives no value
 * for a non-directory and throws for an unreadable one.
 */
#include "platform/system_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace lumora {

std::optional<QList<DirectoryEntry>> list_directory_entries(const QString& directory) {
    const QFileInfo info(directory);
    // A missing path or a non-directory, such as a link to a file, gives no value rather than an
    // error.
    if (!info.isDir()) {
        return std::nullopt;
    }
    const QDir dir(directory);
    // system_font_files catches this exception and returns no value.
    if (!dir.isReadable()) {
        throw std::runtime_error("cannot list " + directory.toStdString());
    }
    QList<DirectoryEntry> entries;
    const QFileInfoList found = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : found) {
        // isFile follows symbolic links, so a link to a font file counts as a file.
        entries.push_back(DirectoryEntry{entry.fileName(), entry.isFile()});
    }
    return entries;
}

namespace {

std::optional<QStringList> windows_font_files(const std::optional<QString>& system_root,
                                              const DirectoryLister& list) {
    if (!system_root) {
        return std::nullopt;
    }
    // The folder is joined with a backslash whatever the host: a root of C:\Windows gives
    // C:\Windows\fonts.
    const QString directory = *system_root + QStringLiteral("\\fonts");
    const std::optional<QList<DirectoryEntry>> entries = list(directory);
    if (!entries) {
        return std::nullopt;
    }
    QStringList paths;
    for (const DirectoryEntry& entry : *entries) {
        if (entry.is_file && entry.name.toLower().endsWith(QLatin1String("ttf"))) {
            paths << directory + QLatin1Char('\\') + entry.name;
        }
    }
    return paths;
}

QStringList macos_font_files(const QString& home, const DirectoryLister& list) {
    const QStringList directories{QStringLiteral("/Library/Fonts"),
                                  QStringLiteral("/System/Library/Fonts"),
                                  home + QStringLiteral("/Library/Fonts")};
    QStringList paths;
    for (const QString& directory : directories) {
        const std::optional<QList<DirectoryEntry>> entries = list(directory);
        // A missing folder is skipped while the others still count, so this scanner itself returns
        // a list, possibly empty, and never no value.
        if (!entries) {
            continue;
        }
        for (const DirectoryEntry& entry : *entries) {
            if (entry.name.endsWith(QLatin1String(".ttf")) ||
                entry.name.endsWith(QLatin1String(".otf"))) {
                paths << directory + QLatin1Char('/') + entry.name;
            }
        }
    }
    return paths;
}

}  // namespace

std::optional<QStringList> system_font_files(const std::optional<QString>& os,
                                             const std::optional<QString>& system_root,
                                             const QString& home, const DirectoryLister& list) {
    try {
        // An unset os compares unequal to both names and falls through to no value.
        if (os == QLatin1String("windows")) {
            return windows_font_files(system_root, list);
        }
        if (os == QLatin1String("macos")) {
            return macos_font_files(home, list);
        }
    } catch (const std::exception&) {
        // A folder that cannot be listed: the caller keeps the list it shows.
    }
    // Reached for any other platform and after a caught exception; an exception thrown midway
    // discards the paths gathered so far.
    return std::nullopt;
}

}  // namespace lumora
