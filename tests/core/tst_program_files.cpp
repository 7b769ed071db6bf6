/*
 * Tests how a font is chosen and checked. choose_default_font and default_font_file take a program
 * directory and are expected to prefer the outside font file in it when FreeType loads it and it
 * has the countdown's glyphs. Otherwise they give the bundled font's path, reporting why a font
 * was passed over or why none serves. font_file_problem is checked on its own for paths that are
 * not regular files, for fonts lacking glyphs and for the bundled font. Each case builds its files
 * in a fresh QTemporaryDir through place_font or write_font_with, so only the last case reads the
 * real program directory the build fills.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "core/program_files.h"
#include "core/text_image.h"
#include "support/refused_paths.h"
#include "support/test_font.h"

using namespace lumora;

namespace {

// Built at compile time from LUMORA_PROGRAM_DIR; every "good" and "damaged" font is copied or read
// from here, so these tests need the build to have placed this file, which the last case checks.
const QString kBundled = QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc");

// Lays a font file at `path`: "good" (the bundled font), "empty", "damaged" (the bundled font
// cut off after its first 4 KiB, a download that broke off), "letters" (a font with glyphs for
// letters alone, like a symbol font that draws no digits) or "" (none).
bool place_font(const QString& kind, const QString& path) {
    // An empty kind creates nothing, so the chooser finds no file at that path at all.
    if (kind.isEmpty()) {
        return true;
    }
    if (kind == "letters") {
        return write_font_with(path, "ABC");
    }
    if (kind == "good") {
        return QFile::copy(kBundled, path);
    }
    // Only "empty" and "damaged" remain here; both create the file, and anything but "damaged"
    // writes no bytes to it.
    QFile source(kBundled);
    QFile target(path);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = kind == "damaged" ? source.read(4096) : QByteArray();
    // write returns the count written, so an empty font succeeds with 0 == 0 while a short write
    // fails the placing.
    return target.write(bytes) == bytes.size();
}

}  // namespace

class TestProgramFiles : public QObject {
    Q_OBJECT

private slots:
    void prefers_the_outside_font_when_present() {
        // The directory and all in it are removed when dir is destroyed, so each case starts empty
        // and leaves nothing behind.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Any font FreeType can draw with serves as the outside party's font.
        QVERIFY(QFile::copy(kBundled, dir.path() + "/AlibabaPuHuiTi-3-65-Medium.ttf"));
        // Only the preferred file exists here, and its path, not the bundled one, is expected.
        QCOMPARE(default_font_file(dir.path()), dir.path() + "/AlibabaPuHuiTi-3-65-Medium.ttf");
    }

    // The outside font only when FreeType can draw with it; the bundled one otherwise; and the
    // reason whenever a font is passed over or none serves.
    void chooses_a_font_that_loads_data() {
        // rejected_reason and problem hold a word expected in the English text of
        // font.rejected_reason and font.problem; an empty one means that message must itself be
        // empty.
        QTest::addColumn<QString>("preferred");  // "", "good", "empty", "damaged"
        QTest::addColumn<QString>("bundled");    // "", "good", "damaged"
        QTest::addColumn<bool>("uses_preferred");
        QTest::addColumn<QString>("rejected_reason");
        QTest::addColumn<QString>("problem");
        QTest::newRow("both good") << "good"
                                   << "good" << true << ""
                                   << "";
        QTest::newRow("damaged preferred") << "damaged"
                                           << "good" << false << "FreeType"
                                           << "";
        QTest::newRow("empty preferred") << "empty"
                                         << "good" << false << "FreeType"
                                         << "";
        QTest::newRow("preferred without digits") << "letters"
                                                  << "good" << false << "no glyph"
                                                  << "";
        QTest::newRow("preferred only") << "good"
                                        << "" << true << ""
                                        << "";
        // With no preferred file there is nothing to reject: its absence is not reported, and only
        // the problem speaks of the damaged bundled font.
        QTest::newRow("bundled damaged") << ""
                                         << "damaged" << false << ""
                                         << "FreeType";
        // font.file is still the bundled path though no file is there, so a caller has to look at
        // problem rather than at file to learn that nothing serves.
        QTest::newRow("bundled missing") << ""
                                         << "" << false << ""
                                         << "does not exist";
        QTest::newRow("both damaged") << "damaged"
                                      << "damaged" << false << "FreeType"
                                      << "FreeType";
    }
    void chooses_a_font_that_loads() {
        QFETCH(QString, preferred);
        QFETCH(QString, bundled);
        QFETCH(bool, uses_preferred);
        QFETCH(QString, rejected_reason);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString preferred_path = dir.path() + "/AlibabaPuHuiTi-3-65-Medium.ttf";
        const QString bundled_path = dir.path() + "/wqy-microhei.ttc";
        QVERIFY(place_font(preferred, preferred_path));
        QVERIFY(place_font(bundled, bundled_path));

        // The temporary directory is passed as the program directory, so the real bundled font is
        // never consulted.
        const DefaultFont font = choose_default_font(dir.path());
        QCOMPARE(font.file, uses_preferred ? preferred_path : bundled_path);
        // rejected_preferred names the preferred path exactly when a reason is expected, and is an
        // empty string otherwise.
        QCOMPARE(font.rejected_preferred, rejected_reason.isEmpty() ? QString() : preferred_path);
        // text(false) gives the English message and text(true) the Chinese one, as the glyph cases
        // below compare; the message is printed when the check fails.
        const QString rejected_text = font.rejected_reason.text(false);
        QVERIFY2(rejected_reason.isEmpty() ? font.rejected_reason.empty()
                                           : rejected_text.contains(rejected_reason),
                 qPrintable(rejected_text));
        const QString problem_text = font.problem.text(false);
        QVERIFY2(problem.isEmpty() ? font.problem.empty() : problem_text.contains(problem),
                 qPrintable(problem_text));
    }

    // Not a regular file: named as such, before FreeType sees it; the reason in both languages.
    void a_font_that_is_no_regular_file_is_named_data() {
        QTest::addColumn<QString>("kind");
        // add_refused_path_rows fills the kind column; each kind is then laid at the path by
        // lay_refused_path.
        add_refused_path_rows();
    }
    void a_font_that_is_no_regular_file_is_named() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString font = dir.filePath("font.ttf");
        // The expected texts come from refused_path_reason in both languages, so the wording is
        // checked against one source rather than repeated here.
        QVERIFY(lay_refused_path(kind, font, kLargestFontFileBytes));
        const FontProblem problem = font_file_problem(font);
        // refusal must be set for every kind of refused path.
        QVERIFY(problem.refusal);
        QCOMPARE(problem.text(true), refused_path_reason(kind, true, "256"));
        QCOMPARE(problem.text(false), refused_path_reason(kind, false, "256"));
    }

    // A font that opens but has no glyph for some character of the countdown would draw it as
    // nothing: refused, naming the characters it lacks.
    void a_font_without_the_countdown_characters_is_refused_data() {
        QTest::addColumn<QString>("characters");  // those the font has glyphs for
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        // Missing characters are listed in this order, digits then colon, each in quotes, joined
        // by "、" in the Chinese text and ", " in the English one.
        const QString all_chinese = QString::fromUtf8(
            "缺少计时所需字符的字形：“0”、“1”、“2”、“3”、“4”、“5”、“6”、“7”、“8”、“9”、“:”");
        const QString all_english = R"(it has no glyph for the countdown's characters "0", "1", )"
                                    R"("2", "3", "4", "5", "6", "7", "8", "9", ":")";
        QTest::newRow("none") << "" << all_chinese << all_english;
        // Glyphs for other characters do not count: a font with letters alone lacks the same
        // eleven as one with none.
        QTest::newRow("letters only") << "ABCxyz" << all_chinese << all_english;
        QTest::newRow("no colon") << "0123456789"
                                  << QString::fromUtf8("缺少计时所需字符的字形：“:”")
                                  << R"(it has no glyph for the countdown's characters ":")";
        // Only the absent ones are listed, in their fixed order; the extra "A" is ignored.
        QTest::newRow("no 0 and no 7")
            << "12345689:A" << QString::fromUtf8("缺少计时所需字符的字形：“0”、“7”")
            << R"(it has no glyph for the countdown's characters "0", )"
               R"("7")";
        // With all eleven present, problem is empty and both texts are empty strings.
        QTest::newRow("all of them") << "0123456789:"
                                     << ""
                                     << "";
    }
    void a_font_without_the_countdown_characters_is_refused() {
        QFETCH(QString, characters);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString font = dir.filePath("made.ttf");
        // write_font_with makes a font whose glyphs cover only the given characters; an empty
        // string gives one with none.
        QVERIFY(write_font_with(font, characters));
        const FontProblem problem = font_file_problem(font);
        // An empty expected text stands for no problem, so emptiness and both texts are checked
        // together.
        QCOMPARE(problem.empty(), chinese.isEmpty());
        QCOMPARE(problem.text(true), chinese);
        QCOMPARE(problem.text(false), english);
    }

    void a_font_that_serves_has_no_problem() {
        // The bundled font is the one every fallback relies on, so it must pass the same glyph
        // check.
        const FontProblem problem = font_file_problem(kBundled);
        QVERIFY(problem.empty());
        QCOMPARE(problem.text(true), QString());
    }

    void falls_back_to_the_bundled_font() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Neither font is in the empty directory, yet the bundled path is returned:
        // default_font_file gives a path even when nothing is there to load.
        QCOMPARE(default_font_file(dir.path()), dir.path() + "/wqy-microhei.ttc");
    }

    void a_directory_named_like_the_font_is_not_a_font() {
        QTemporaryDir dir;
        // A directory bearing the preferred name is passed over like a missing file.
        QVERIFY(QDir(dir.path()).mkdir("AlibabaPuHuiTi-3-65-Medium.ttf"));
        QCOMPARE(default_font_file(dir.path()), dir.path() + "/wqy-microhei.ttc");
    }

    void the_build_lays_the_data_files_in_the_program_directory() {
        const QString dir = QStringLiteral(LUMORA_PROGRAM_DIR);
        // The name constants must match the literal names read below, so a renamed constant and a
        // stale file are both caught.
        for (const char* name : {kIconFileName, kDefaultImageFileName, kBundledFontFileName}) {
            QVERIFY2(QFile::exists(dir + '/' + QLatin1String(name)), name);
        }
        // The default image must decode at 1280 by 720, and the icon must decode at all.
        QCOMPARE(QImage(dir + "/default_images.jpg").size(), QSize(1280, 720));
        QVERIFY(!QImage(dir + "/camera.ico").isNull());
        // The build places no preferred font in the program directory, so the bundled one is
        // expected there.
        QCOMPARE(default_font_file(dir), dir + "/wqy-microhei.ttc");
    }
};

// Runs without a GUI application; the moc include supplies the meta-object code for the Q_OBJECT
// class declared here.
QTEST_GUILESS_MAIN(TestProgramFiles)
#include "tst_program_files.moc"
