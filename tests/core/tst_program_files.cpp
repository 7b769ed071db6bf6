#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "core/program_files.h"

using namespace lumora;

class TestProgramFiles : public QObject {
    Q_OBJECT

private slots:
    void prefers_the_outside_font_when_present() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile font(dir.path() + "/AlibabaPuHuiTi-3-65-Medium.ttf");
        QVERIFY(font.open(QIODevice::WriteOnly));
        font.close();
        QCOMPARE(default_font_file(dir.path()), dir.path() + "/AlibabaPuHuiTi-3-65-Medium.ttf");
    }

    void falls_back_to_the_bundled_font() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(default_font_file(dir.path()), dir.path() + "/wqy-microhei.ttc");
    }

    void a_directory_named_like_the_font_is_not_a_font() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("AlibabaPuHuiTi-3-65-Medium.ttf"));
        QCOMPARE(default_font_file(dir.path()), dir.path() + "/wqy-microhei.ttc");
    }

    void the_build_lays_the_data_files_in_the_program_directory() {
        const QString dir = QStringLiteral(LUMORA_PROGRAM_DIR);
        for (const char* name : {kIconFileName, kDefaultImageFileName, kBundledFontFileName}) {
            QVERIFY2(QFile::exists(dir + '/' + QLatin1String(name)), name);
        }
        QCOMPARE(QImage(dir + "/default_images.jpg").size(), QSize(1280, 720));
        QVERIFY(!QImage(dir + "/camera.ico").isNull());
        QCOMPARE(default_font_file(dir), dir + "/wqy-microhei.ttc");
    }
};

QTEST_GUILESS_MAIN(TestProgramFiles)
#include "tst_program_files.moc"
