#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace lumora {

// One entry of a directory listing: its name (no directory part) and whether it is a regular
// file (symbolic links followed).
struct DirectoryEntry {
    QString name;
    bool is_file = false;
};

// Lists a directory's entries in the order the file system gives them; no value when there is
// no such directory. Throws std::runtime_error when it exists but cannot be listed.
using DirectoryLister = std::function<std::optional<QList<DirectoryEntry>>(const QString&)>;

// The file system's own listing, unsorted, hidden and system entries included.
std::optional<QList<DirectoryEntry>> list_directory_entries(const QString& directory);

// The font files a user may pick for the countdown text, as full paths in listing order, for the
// platform `os` ("windows", "macos", anything else):
// - windows: the regular files of `system_root` + "\fonts" whose lower-cased name ends in "ttf"
//   (no dot needed: .ttc, .otf and .fon are left out), joined with a backslash; no value when
//   `system_root` is unset or the directory is missing;
// - macos: the entries of "/Library/Fonts", "/System/Library/Fonts" and `home` +
//   "/Library/Fonts", in that order, whose names end in ".ttf" or ".otf" (case-sensitive, not
//   tested for being files); a missing directory is skipped;
// - any other platform: no value (no font folder is known).
// No value also when a directory exists but cannot be listed.
std::optional<QStringList> system_font_files(const std::optional<QString>& os,
                                             const std::optional<QString>& system_root,
                                             const QString& home, const DirectoryLister& list);

}  // namespace lumora
