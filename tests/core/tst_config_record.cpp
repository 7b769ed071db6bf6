// The configuration record: its file bytes, and a reading that is all or nothing.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <variant>

#include "core/config_record.h"

using namespace lumora;

// Registering the enum lets it serve as a QTest data column in the refusal table.
Q_DECLARE_METATYPE(ConfigFault::Kind)

namespace {

// This path is the fallback font_file, so the fallback checks can tell it apart from the other
// font given as a fallback in the round-trip test.
const QString kFont = QStringLiteral("/opt/lumora/AlibabaPuHuiTi-3-65-Medium.ttf");

// The window's values at launch (they differ from the load's fallbacks in two members).
ConfigRecord launch_values() {
    ConfigRecord r = config_fallbacks(kFont);
    // The fallback puts this position at (60, 200) and the font list at Arial, so these two
    // overrides are what turn the fallbacks into the golden file's values.
    r.explanation_item_pos = QPointF(60.0, 160.0);
    r.selected_font = QStringList{QStringLiteral("Alibaba PuHuiTi 3.0")};
    return r;
}

// A record in which every member differs from its fallback, with texts that need escapes.
ConfigRecord unusual_values() {
    ConfigRecord r;
    // Backslashes, quotes, CJK characters and an emoji all need escaping, since the written bytes
    // must stay pure ASCII and still read back to this exact text.
    r.image_path = QString::fromUtf8("C:\\Users\\李雷/图片/\"bg\" 😀.png");
    r.start_color_array = {1, 2, 3};
    r.end_color_array = {253, 254, 255};
    r.num_colors = 7;
    r.stroke_fill_color = {255, 128, 0};
    r.open_stroke = QStringLiteral("on");
    r.stroke_width = 99;
    // The two time members agree as hours, minutes and seconds: 1015 × 3600 + 55 × 60 + 39 =
    // 3657339.
    r.time1 = 3657339;
    r.time_text = QStringLiteral("1015:55:39");
    r.time_text_font_size = 123;
    // Values such as 0.1 + 0.2, tiny or huge magnitudes and a negative zero need every significant
    // digit written to read back as the same double.
    r.time_text_item_pos = QPointF(0.1 + 0.2, -1e-5);
    r.time_text_pos_percentage = QPointF(1e16, -0.0);
    r.open_auto_scaling = QStringLiteral("on");
    r.checkbox_show_time_status = QStringLiteral("on");
    r.checkbox_show_text_status = QStringLiteral("off");
    r.final_text = QString::fromUtf8("下课啦\ttab\n");
    r.explanation = QStringLiteral("\\\\server\\share");
    r.explanation_font_size = 1;
    r.explanation_item_pos = QPointF(12.5, 7.0);
    r.explanation_pos_percentage = QPointF(0.35000000000000003, 1.0 / 3.0);
    r.open_merge = QStringLiteral("on");
    r.video_device_image_size = 0.31000000000000005;
    // Only known output sizes are accepted ([1000, 700] is refused below), so this portrait size
    // must be one of them, while the capture size beside it may be any positive pair.
    r.resolution = QSize(1080, 1920);
    r.font_file = QString::fromUtf8("D:\\字体\\x.ttf");
    r.selected_font = QStringList{QStringLiteral("A"), QString::fromUtf8("微软雅黑")};
    r.resolution_dev = QSize(641, 479);
    r.video_device_item_pos = QPointF(5.0, 6.0);
    r.video_device_pos_percentage = QPointF(0.5, 0.25);
    r.open_pphumanseg = QStringLiteral("on");
    return r;
}

QByteArray golden_defaults() {
    // The data directory comes from a compile definition and is joined to the file name as
    // adjacent string literals.
    QFile file(QStringLiteral(LUMORA_TEST_DATA_DIR "/config_defaults.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        // An empty result makes the callers' non-empty checks fail, instead of comparing against
        // nothing when the file cannot be opened.
        return {};
    }
    return file.readAll();
}

// The text of a file whose one member is replaced by the given JSON value text.
QByteArray with_member(const QString& key, const QByteArray& value) {
    // For key time1 and value 30.5 this gives {"time1": 30.5}; every other member is absent and
    // takes its fallback, so only the given member can be at fault.
    return "{\"" + key.toUtf8() + "\": " + value + "}";
}

}  // namespace

class TestConfigRecord : public QObject {
    Q_OBJECT

private slots:
    void launch_values_give_the_golden_file() {
        const QByteArray golden = golden_defaults();
        QVERIFY(!golden.isEmpty());
        // The comparison is byte for byte, so member order, spacing, number spelling and escapes
        // must all match the golden file.
        QCOMPARE(config_file_bytes(launch_values()), golden);
    }

    void the_members_stand_in_their_fixed_order() {
        // The key list has 29 members; the spot checks at its first, fifth, fourteenth and last
        // entries pin the order and the exact spelling, including the capital B.
        QCOMPARE(config_member_keys().size(), 29);
        QCOMPARE(config_member_keys().first(), QString("image_path"));
        QCOMPARE(config_member_keys().at(4), QString("stroke_color_array"));
        QCOMPARE(config_member_keys().at(13), QString("checkBox_show_time_status"));
        QCOMPARE(config_member_keys().last(), QString("open_pphumanseg"));
        const QByteArray golden = golden_defaults();
        qsizetype at = 0;
        for (const QString& key : config_member_keys()) {
            // The search starts at the previous key's offset, and the pattern includes the closing
            // quote, colon and blank, so a key cannot match inside a longer key or a value.
            const qsizetype next = golden.indexOf(QByteArray("\"" + key.toUtf8() + "\": "), at);
            // Requiring a strictly greater offset fails both when a key is missing (-1) and when
            // it comes before the previous one.
            QVERIFY2(next > at, qPrintable(key));
            at = next;
        }
    }

    void a_written_record_reads_back_exactly_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("launch values") << 0;
        QTest::newRow("every member unusual") << 1;
    }

    void a_written_record_reads_back_exactly() {
        QFETCH(int, which);
        const ConfigRecord written = which == 0 ? launch_values() : unusual_values();
        const QByteArray bytes = config_file_bytes(written);
        // Pure ASCII, whatever the texts hold.
        for (const char c : bytes) {
            // Any byte of 0x80 or above would mean a non-ASCII character went into the file
            // unescaped.
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
        }
        // The fallbacks carry a different font path, so a matching record proves that every
        // member, font_file included, came from the bytes rather than from a fallback.
        const auto read = read_config_record(bytes, config_fallbacks(QStringLiteral("other")));
        const ConfigRecord* record = std::get_if<ConfigRecord>(&read);
        QVERIFY(record);
        QVERIFY(same_config(*record, written));
    }

    void an_empty_object_gives_every_fallback() {
        const auto read = read_config_record("{}", config_fallbacks(kFont));
        const ConfigRecord* r = std::get_if<ConfigRecord>(&read);
        QVERIFY(r);
        QVERIFY(same_config(*r, config_fallbacks(kFont)));
        // The two fallbacks that differ from the launch values, and the font.
        QCOMPARE(r->explanation_item_pos, QPointF(60.0, 200.0));
        QCOMPARE(r->selected_font, QStringList{"Arial"});
        QCOMPARE(r->font_file, kFont);
        // These two members are optional, and an absent key leaves them empty rather than holding
        // an empty string.
        QVERIFY(!r->image_path && !r->explanation);
        QCOMPARE(r->final_text, QString::fromUtf8("时间到"));
    }

    void members_are_read_as_the_file_gives_them() {
        // An empty string and null differ: "" gives an engaged empty image_path, while null gives
        // an empty explanation. 30.0 counts as a whole number for time1, the unknown member is
        // ignored, and an empty font list is accepted.
        const auto read = read_config_record(
            R"({"time1": 30.0, "image_path": "", "explanation": null, "final_text": "",
                "unknown": [1, {}], "time_text_item_pos": [1, -2],
                "selected_font": [], "resolution": [540, 960], "resolution_dev": [1, 1],
                "time_text_font_size": 2560, "explanation_font_size": 2560.0,
                "video_device_image_size": 2560})",
            config_fallbacks(kFont));
        const ConfigRecord* r = std::get_if<ConfigRecord>(&read);
        QVERIFY(r);
        QCOMPARE(r->time1, qint64(30));
        QCOMPARE(r->image_path, std::optional<QString>(QString("")));
        QVERIFY(!r->explanation);
        QCOMPARE(r->final_text, QString());
        QCOMPARE(r->time_text_item_pos, QPointF(1.0, -2.0));
        QVERIFY(r->selected_font.isEmpty());
        QCOMPARE(r->resolution, QSize(540, 960));
        QCOMPARE(r->resolution_dev, QSize(1, 1));
        // Each size at exactly its bound.
        QCOMPARE(r->time_text_font_size, 2560);
        QCOMPARE(r->explanation_font_size, 2560);
        // 2560 is accepted inclusively, whether written as an integer or with a fraction; the rows
        // below show 2561 refused.
        QCOMPARE(r->video_device_image_size, 2560.0);
    }

    void refused_files_name_the_first_member_at_fault_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ConfigFault::Kind>("kind");
        QTest::addColumn<QString>("member");
        using K = ConfigFault::Kind;
        // Faults of the file as a whole (not JSON, or not an object) name no member, which is why
        // the member column is empty for them.
        QTest::newRow("empty file") << QByteArray() << K::NotJson << "";
        QTest::newRow("not JSON") << QByteArray("image_path = x") << K::NotJson << "";
        // Cutting the golden file after 200 bytes leaves an unclosed object, which the parser
        // refuses outright.
        QTest::newRow("truncated") << golden_defaults().left(200) << K::NotJson << "";
        QTest::newRow("an array") << QByteArray("[1, 2]") << K::NotObject << "";
        QTest::newRow("null colour")
            << with_member("start_color_array", "null") << K::WrongType << "start_color_array";
        QTest::newRow("colour of two")
            << with_member("end_color_array", "[1, 2]") << K::WrongType << "end_color_array";
        // A whole number above 255 is out of range, while a fraction is the wrong type, so type is
        // judged before range.
        QTest::newRow("colour above 255") << with_member("stroke_color_array", "[0, 0, 256]")
                                          << K::OutOfRange << "stroke_color_array";
        QTest::newRow("colour with a fraction") << with_member("start_color_array", "[0, 0.5, 0]")
                                                << K::WrongType << "start_color_array";
        // 1 is refused as out of range, while the 7 in the unusual record is accepted.
        QTest::newRow("one gradient step")
            << with_member("num_colors", "1") << K::OutOfRange << "num_colors";
        QTest::newRow("gradient steps as text")
            << with_member("num_colors", "\"100\"") << K::WrongType << "num_colors";
        QTest::newRow("switch neither on nor off")
            << with_member("open_stroke", "\"yes\"") << K::OutOfRange << "open_stroke";
        QTest::newRow("switch as a bool")
            << with_member("open_merge", "true") << K::WrongType << "open_merge";
        // 100 is refused, while the 99 in the unusual record loads.
        QTest::newRow("outline wider than its box")
            << with_member("stroke_width", "100") << K::OutOfRange << "stroke_width";
        QTest::newRow("time with a fraction")
            << with_member("time1", "30.5") << K::WrongType << "time1";
        QTest::newRow("negative time") << with_member("time1", "-1") << K::OutOfRange << "time1";
        // 1e20 is an ordinary double, so this fault comes from the time bound and not from the
        // number reader.
        QTest::newRow("time beyond the boxes")
            << with_member("time1", "1e20") << K::OutOfRange << "time1";
        QTest::newRow("time text as a number")
            << with_member("time_text", "5") << K::WrongType << "time_text";
        QTest::newRow("font size 0")
            << with_member("time_text_font_size", "0") << K::OutOfRange << "time_text_font_size";
        // 2147483648 is 2^31, one past the largest int.
        QTest::newRow("font size beyond int") << with_member("explanation_font_size", "2147483648")
                                              << K::OutOfRange << "explanation_font_size";
        QTest::newRow("countdown font size one past its bound")
            << with_member("time_text_font_size", "2561") << K::OutOfRange << "time_text_font_size";
        QTest::newRow("reminder font size one past its bound")
            << with_member("explanation_font_size", "2561") << K::OutOfRange
            << "explanation_font_size";
        QTest::newRow("position with a text") << with_member("explanation_item_pos", "[\"a\", 1]")
                                              << K::WrongType << "explanation_item_pos";
        QTest::newRow("position of one") << with_member("video_device_pos_percentage", "[1]")
                                         << K::WrongType << "video_device_pos_percentage";
        QTest::newRow("null final text")
            << with_member("final_text", "null") << K::WrongType << "final_text";
        QTest::newRow("reminder as a number")
            << with_member("explanation", "5") << K::WrongType << "explanation";
        QTest::newRow("capture size 0") << with_member("video_device_image_size", "0")
                                        << K::OutOfRange << "video_device_image_size";
        // The next real number after 2560.
        QTest::newRow("capture size just past its bound")
            << with_member("video_device_image_size", "2560.0000000000005") << K::OutOfRange
            << "video_device_image_size";
        // 1e9 is still far inside the double range, so this is a range fault of the member and not
        // a number fault.
        QTest::newRow("capture size 1e9") << with_member("video_device_image_size", "1e9")
                                          << K::OutOfRange << "video_device_image_size";
        QTest::newRow("unknown output size")
            << with_member("resolution", "[1000, 700]") << K::OutOfRange << "resolution";
        QTest::newRow("output size of one")
            << with_member("resolution", "[1280]") << K::WrongType << "resolution";
        QTest::newRow("fonts as one text")
            << with_member("selected_font", "\"Arial\"") << K::WrongType << "selected_font";
        QTest::newRow("font name as a number")
            << with_member("selected_font", "[\"A\", 1]") << K::WrongType << "selected_font";
        QTest::newRow("capture width 0")
            << with_member("resolution_dev", "[0, 720]") << K::OutOfRange << "resolution_dev";
        QTest::newRow("font file null")
            << with_member("font_file", "null") << K::WrongType << "font_file";
        // Three members are at fault here, and image_path is named although it comes last in the
        // text, because faults are sought in the key list's order.
        QTest::newRow("first in the members' order, not the file's")
            << QByteArray(R"({"open_pphumanseg": 1, "num_colors": 0, "image_path": 5})")
            << K::WrongType << "image_path";
        // Numbers that JSON allows and a double cannot hold, which Qt's reader refuses.
        QTest::newRow("1e999 in a position") << with_member("time_text_item_pos", "[1e999, 0]")
                                             << K::NumberOutOfRange << "time_text_item_pos";
        // Underflow below the smallest subnormal is refused too; it is not rounded to zero.
        QTest::newRow("1e-400 as the capture size")
            << with_member("video_device_image_size", "1e-400") << K::NumberOutOfRange
            << "video_device_image_size";
        // Just past the largest double with an exponent of at most 308, and a number of 20
        // characters with the smallest exponent at which one of that length leaves the range.
        QTest::newRow("2e308 as the time")
            << with_member("time1", "2e308") << K::NumberOutOfRange << "time1";
        QTest::newRow("-1.8E+308 in a position")
            << with_member("explanation_item_pos", "[0, -1.8E+308]") << K::NumberOutOfRange
            << "explanation_item_pos";
        // 9999999999999999e293 is about 1e309, above the largest double of about 1.797e308.
        QTest::newRow("sixteen nines and e293") << with_member("num_colors", "9999999999999999e293")
                                                << K::NumberOutOfRange << "num_colors";
        QTest::newRow("-1E+999 as the time")
            << with_member("time1", "-1E+999") << K::NumberOutOfRange << "time1";
        // Leading zeros are allowed in the exponent, so this is 1e999, and a reader that trusts
        // only a few exponent digits would misjudge it.
        QTest::newRow("an exponent of many digits")
            << with_member("time1", "1e00000000000000000000999") << K::NumberOutOfRange << "time1";
        // A 1 followed by 400 zeros is 1e400 written without an exponent.
        QTest::newRow("400 digits") << with_member("num_colors", "1" + QByteArray(400, '0'))
                                    << K::NumberOutOfRange << "num_colors";
        // In a member that expects text, an unreadable number is reported as a number fault, not
        // as the wrong type.
        QTest::newRow("in a text member")
            << with_member("time_text", "1e999") << K::NumberOutOfRange << "time_text";
        // The member earlier in key order is named whatever its fault kind: num_colors comes
        // before time1.
        QTest::newRow("a wrong type in an earlier member comes first")
            << QByteArray(R"({"time1": 1e999, "num_colors": "x"})") << K::WrongType << "num_colors";
        QTest::newRow("out of range in an earlier member comes first")
            << QByteArray(R"({"time1": "x", "num_colors": 2e400})") << K::NumberOutOfRange
            << "num_colors";
        // The quote and backslash escapes inside the string must be followed to its real end, or
        // the 1e999 inside the text would be mistaken for a number.
        QTest::newRow("a number in a text is not read as one")
            << QByteArray("{\"image_path\": \"a\\\"1e999 \\\\\", \"num_colors\": 1e999}")
            << K::NumberOutOfRange << "num_colors";
        // Replacing the numbers never makes a text JSON that was not.
        QTest::newRow("out of range, cut off")
            << QByteArray(R"({"time1": 1e999)") << K::NotJson << "";
        QTest::newRow("out of range, then a trailing comma")
            << QByteArray(R"({"time1": 1e999,})") << K::NotJson << "";
        QTest::newRow("out of range, then a bad number")
            << QByteArray(R"({"time1": 1e999, "num_colors": 1e999e5})") << K::NotJson << "";
        QTest::newRow("out of range in an array") << QByteArray("[1e999]") << K::NotObject << "";
    }

    void refused_files_name_the_first_member_at_fault() {
        QFETCH(QByteArray, text);
        QFETCH(ConfigFault::Kind, kind);
        QFETCH(QString, member);
        const auto read = read_config_record(text, config_fallbacks(kFont));
        const ConfigFault* fault = std::get_if<ConfigFault>(&read);
        QVERIFY(fault);
        QCOMPARE(fault->kind, kind);
        QCOMPARE(fault->member, member);
    }

    // A number out of range in a member the record does not know is ignored with that member;
    // numbers in range beside it are read as they stand.
    void out_of_range_numbers_elsewhere_change_nothing() {
        // The unknown member holds both overflow and underflow but is dropped; 1e-310 is a
        // subnormal, still a double, so it must load exactly.
        const auto read = read_config_record(
            R"({"note": [1e999, -1e-400], "num_colors": 7, "time_text_item_pos": [1e-310, 2.5],
                "final_text": "1e999"})",
            config_fallbacks(kFont));
        const ConfigRecord* record = std::get_if<ConfigRecord>(&read);
        QVERIFY(record);
        QCOMPARE(record->num_colors, 7);
        QCOMPARE(record->time_text_item_pos.x(), 1e-310);
        QCOMPARE(record->time_text_item_pos.y(), 2.5);
        QCOMPARE(record->final_text, QString("1e999"));
    }

    // Seeded mutations of a valid file: truncations, flipped bytes and members of another type.
    // Each is either refused as a whole, naming a member of the file or the file itself, or read
    // into a record that passes every check again once written.
    void mutated_files_load_fully_or_not_at_all() {
        const QByteArray valid = config_file_bytes(unusual_values());
        QList<QByteArray> texts;
        // Prefixes are taken every third byte from the empty text upward, so the cuts land inside
        // keys, strings, numbers and escapes.
        for (qsizetype n = 0; n < valid.size(); n += 3) {
            texts << valid.left(n);
        }
        // A fixed seed makes each run try the same mutations, so a failure can be reproduced.
        QRandomGenerator random(20261217);
        for (int i = 0; i < 3000; ++i) {
            QByteArray text = valid;
            const int flips = 1 + random.bounded(3);
            for (int k = 0; k < flips; ++k) {
                const auto at = random.bounded(static_cast<int>(text.size()));
                // Each mutation flips one to three random bits, each in a random byte.
                text[at] = static_cast<char>(text[at] ^ (1 << random.bounded(8)));
            }
            texts << text;
        }
        // Twelve values of every JSON kind, so each member meets most of the types it must refuse,
        // plus values its type might allow.
        const QList<QByteArray> others{"null", "0",      "-1",        "1.5", "\"on\"", "\"\"",
                                       "[]",   "[1, 2]", "[1, 2, 3]", "{}",  "true",   "1e300"};
        const QJsonObject object = QJsonDocument::fromJson(valid).object();
        for (const QString& key : config_member_keys()) {
            for (const QByteArray& other : others) {
                QJsonObject copy = object;
                // The key is removed before the raw text is inserted just after the opening brace,
                // so it appears once and the value keeps exactly its written spelling; the
                // trailing comma is valid because the other members remain after it.
                copy.remove(key);
                QByteArray text = QJsonDocument(copy).toJson();
                text.insert(text.indexOf('{') + 1, "\"" + key.toUtf8() + "\": " + other + ",");
                texts << text;
            }
        }
        // The 3000 bit-flip texts plus the truncations and the 29 × 12 replacements must all be
        // present.
        QVERIFY(texts.size() > 3000);

        int loaded = 0;
        for (const QByteArray& text : texts) {
            const auto read = read_config_record(text, config_fallbacks(kFont));
            if (const ConfigFault* fault = std::get_if<ConfigFault>(&read)) {
                // A refusal either names no member or names one from the key list, never an
                // unknown key.
                QVERIFY2(fault->member.isEmpty() || config_member_keys().contains(fault->member),
                         text.constData());
                continue;
            }
            ++loaded;
            const ConfigRecord& record = std::get<ConfigRecord>(read);
            // An empty fallback font means the re-read must get every member from the written
            // bytes.
            const auto again =
                read_config_record(config_file_bytes(record), config_fallbacks(QString()));
            QVERIFY2(std::holds_alternative<ConfigRecord>(again), text.constData());
            QVERIFY(same_config(std::get<ConfigRecord>(again), record));
        }
        // Both outcomes occur, so the loop checked each of them.
        QVERIFY(loaded > 0 && loaded < texts.size());
    }
};

QTEST_GUILESS_MAIN(TestConfigRecord)
#include "tst_config_record.moc"
