// The system font folders: which files each platform lists, in which order, and what a missing
// or unreadable folder does. The folders are fakes, so the Windows and macOS rules run here.
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "platform/system_fonts.h"

using namespace lumora;

namespace {

using Listing = QList<DirectoryEntry>;

// Folders by path; a path listed in `unreadable` exists but cannot be listed.
struct FakeFolders {
    // Keys are matched exactly, so a test's key must be spelled the way system_font_files joins
    // the root and the folder name, backslashes included.
    QHash<QString, Listing> folders;
    QStringList unreadable;
    // Every directory the lister is handed, in call order, recorded before it is found missing or
    // throws; tests compare it to prove which folders were asked, or that none were.
    QStringList asked;

    // The returned lambda captures this, so the FakeFolders must outlive every call to it. An
    // unreadable path throws even when it also has a listing. A path absent from folders gives
    // std::nullopt, and any other path gives a copy of its entries.
    DirectoryLister lister() {
        return [this](const QString& directory) -> std::optional<Listing> {
            asked << directory;
            if (unreadable.contains(directory)) {
                throw std::runtime_error("permission denied");
            }
            const auto found = folders.constFind(directory);
            if (found == folders.constEnd()) {
                return std::nullopt;
            }
            return *found;
        };
    }
};

// The second field marks a regular file; folder() gives the same entry with it false.
DirectoryEntry file(const char* name) {
    return DirectoryEntry{QString::fromUtf8(name), true};
}
DirectoryEntry folder(const char* name) {
    return DirectoryEntry{QString::fromUtf8(name), false};
}

// Passed as the platform argument of system_font_files.
const QString kWindows = QStringLiteral("windows");
const QString kMacos = QStringLiteral("macos");

}  // namespace

class TestSystemFonts : public QObject {
    Q_OBJECT

private slots:
    // Of seven entries three survive: arial.ttf, ARIALBD.TTF (the ending is matched without regard
    // to case) and oddttf (no dot is needed before ttf). cambria.ttc, symbol.fon and noto.otf fail
    // on the ending, and x.ttf is dropped for being a folder. Paths are the root plus "\\fonts\\"
    // plus the name, in listing order.
    void windows_keeps_regular_files_ending_in_ttf_in_folder_order() {
        FakeFolders fake;
        fake.folders.insert(
            "C:\\Windows\\fonts",
            {file("arial.ttf"), file("cambria.ttc"), file("symbol.fon"), folder("x.ttf"),
             file("ARIALBD.TTF"), file("noto.otf"), file("oddttf")});
        const auto paths =
            system_font_files(kWindows, QStringLiteral("C:\\Windows"), "/home/u", fake.lister());
        QVERIFY(paths.has_value());
        QCOMPARE(*paths,
                 QStringList({"C:\\Windows\\fonts\\arial.ttf", "C:\\Windows\\fonts\\ARIALBD.TTF",
                              "C:\\Windows\\fonts\\oddttf"}));
    }

    void windows_without_a_listing_gives_no_value_data() {
        QTest::addColumn<bool>("system_root_set");
        QTest::addColumn<bool>("folder_exists");
        QTest::addColumn<bool>("readable");
        QTest::newRow("SystemRoot unset") << false << true << true;
        QTest::newRow("no font folder") << true << false << true;
        QTest::newRow("folder cannot be listed") << true << true << false;
    }

    // Each row removes one thing: the root, the listing (the lister answers std::nullopt) or the
    // right to list (the lister throws). The throw must not escape system_font_files: all three
    // come back as an empty optional.
    void windows_without_a_listing_gives_no_value() {
        QFETCH(bool, system_root_set);
        QFETCH(bool, folder_exists);
        QFETCH(bool, readable);
        FakeFolders fake;
        if (folder_exists) {
            fake.folders.insert("C:\\Windows\\fonts", {file("arial.ttf")});
        }
        if (!readable) {
            fake.unreadable << "C:\\Windows\\fonts";
        }
        const std::optional<QString> root =
            system_root_set ? std::optional<QString>("C:\\Windows") : std::nullopt;
        QVERIFY(!system_font_files(kWindows, root, "/home/u", fake.lister()).has_value());
    }

    // Unlike the Windows folder, a missing macOS folder is skipped: the home folder has no
    // listing, yet a value comes back. Foo.TTF and Menlo.ttc drop out, .otf is kept, and paths
    // follow folder order, then listing order.
    void macos_lists_three_folders_and_skips_a_missing_one() {
        FakeFolders fake;
        fake.folders.insert("/Library/Fonts", {file("Foo.TTF"), file("Bar.otf"), file("Same.ttf")});
        fake.folders.insert("/System/Library/Fonts",
                            {file("Same.ttf"), folder("Dir.ttf"), file("Menlo.ttc")});
        const auto paths = system_font_files(kMacos, std::nullopt, "/Users/u", fake.lister());
        QVERIFY(paths.has_value());
        // Names are matched case-sensitively and entries are not tested for being files; the
        // same name in two folders gives two paths.
        QCOMPARE(*paths,
                 QStringList({"/Library/Fonts/Bar.otf", "/Library/Fonts/Same.ttf",
                              "/System/Library/Fonts/Same.ttf", "/System/Library/Fonts/Dir.ttf"}));
        // The home folder is still asked, third and last, after the two system folders.
        QCOMPARE(fake.asked, QStringList({"/Library/Fonts", "/System/Library/Fonts",
                                          "/Users/u/Library/Fonts"}));
    }

    // One throwing folder spoils the whole result, though /Library/Fonts alone would have given a
    // path.
    void macos_with_an_unreadable_folder_gives_no_value() {
        FakeFolders fake;
        fake.folders.insert("/Library/Fonts", {file("Bar.otf")});
        fake.folders.insert("/System/Library/Fonts", {});
        fake.unreadable << "/System/Library/Fonts";
        QVERIFY(!system_font_files(kMacos, std::nullopt, "/Users/u", fake.lister()).has_value());
    }

    void other_platforms_list_nothing_data() {
        // An empty optional stands for a platform that could not be told.
        QTest::addColumn<std::optional<QString>>("os");
        QTest::newRow("linux") << std::optional<QString>("linux");
        QTest::newRow("unknown") << std::optional<QString>();
    }

    void other_platforms_list_nothing() {
        QFETCH(std::optional<QString>, os);
        FakeFolders fake;
        QVERIFY(!system_font_files(os, QStringLiteral("C:\\Windows"), "/home/u", fake.lister())
                     .has_value());
        // The lister is never called, even with a root given.
        QVERIFY(fake.asked.isEmpty());
    }

    // A symbolic link to a file counts as a file, so the link is followed; only the three created
    // names come back, with no entries for . or ..
    void the_file_system_listing_names_entries_and_marks_files() {
        QTemporaryDir dir;
        QFile(dir.filePath("a.ttf")).open(QIODevice::WriteOnly);
        QVERIFY(QDir(dir.path()).mkdir("b.ttf"));
        QVERIFY(QFile::link(dir.filePath("a.ttf"), dir.filePath("link.ttf")));
        const auto entries = list_directory_entries(dir.path());
        QVERIFY(entries.has_value());
        QHash<QString, bool> is_file;
        for (const DirectoryEntry& e : *entries) {
            is_file.insert(e.name, e.is_file);
        }
        QCOMPARE(is_file.size(), 3);
        QCOMPARE(is_file.value("a.ttf"), true);
        QCOMPARE(is_file.value("b.ttf"), false);
        QCOMPARE(is_file.value("link.ttf"), true);

        QVERIFY(!list_directory_entries(dir.filePath("missing")).has_value());
        // A file is no folder to list.
        QVERIFY(!list_directory_entries(dir.filePath("a.ttf")).has_value());
    }

    void the_file_system_listing_throws_for_a_folder_it_cannot_read() {
        // Permission bits do not stop a process whose effective user is root, so the listing would
        // succeed and the check would fail.
        if (geteuid() == 0) {
            QSKIP("root reads every folder");
        }
        QTemporaryDir dir;
        const QString locked = dir.filePath("locked");
        QVERIFY(QDir(dir.path()).mkdir("locked"));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, list_directory_entries(locked));
        // Owner rights are put back so that QTemporaryDir can remove the folder when it ends.
        QFile::setPermissions(
            locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestSystemFonts)
#include "tst_system_fonts.moc"
