#pragma once

// Paths that no reader of a file named by a user or a settings file may take, laid out the same
// way for the tests of every reader (settings, pictures, fonts, the model, the capture file).

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

namespace lumora {

// The kinds, as the readers' tables name their rows.
inline const QStringList& refused_path_kinds() {
    static const QStringList kinds{"pipe", "device", "folder", "too large", "unreadable"};
    return kinds;
}

// Lays at `path` an entry of one kind: "pipe" (a named pipe that nothing writes, whose plain
// open() for reading would block for good), "device" (a symbolic link to /dev/zero, which reads
// without end), "folder", "too large" (a sparse regular file one byte over `limit`),
// "unreadable" (a symbolic link to itself, which the system refuses to open, even for root).
// False when it cannot be made.
inline bool lay_refused_path(const QString& kind, const QString& path, qint64 limit) {
    if (kind == QLatin1String("pipe")) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    if (kind == QLatin1String("device")) {
        return QFile::link(QStringLiteral("/dev/zero"), path);
    }
    if (kind == QLatin1String("folder")) {
        return QDir().mkpath(path);
    }
    if (kind == QLatin1String("too large")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(limit + 1);
    }
    if (kind == QLatin1String("unreadable")) {
        return QFile::link(path, path);
    }
    return false;
}

// The reason a reader gives for the kind; `limit_mib` is the reader's limit in MiB as the
// reason writes it.
inline QString refused_path_reason(const QString& kind, bool chinese, const QString& limit_mib) {
    if (kind == QLatin1String("pipe")) {
        return chinese ? QStringLiteral("是管道，不是普通文件")
                       : QStringLiteral("it is a pipe, not a regular file");
    }
    if (kind == QLatin1String("device")) {
        return chinese ? QStringLiteral("是设备，不是普通文件")
                       : QStringLiteral("it is a device, not a regular file");
    }
    if (kind == QLatin1String("folder")) {
        return chinese ? QStringLiteral("是文件夹，不是普通文件")
                       : QStringLiteral("it is a folder, not a regular file");
    }
    if (kind == QLatin1String("too large")) {
        return chinese ? QStringLiteral("文件太大，超过 ") + limit_mib + QStringLiteral(" MiB")
                       : QStringLiteral("the file is too large, over ") + limit_mib +
                             QStringLiteral(" MiB");
    }
    return chinese ? QStringLiteral("无法读取：Too many levels of symbolic links")
                   : QStringLiteral("it cannot be read: Too many levels of symbolic links");
}

// One row per kind in the current table, named by the kind, with the kind in a column "kind".
inline void add_refused_path_rows() {
    for (const QString& kind : refused_path_kinds()) {
        QTest::newRow(qPrintable(kind)) << kind;
    }
}

}  // namespace lumora
