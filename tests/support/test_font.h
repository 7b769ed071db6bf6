#pragma once

// A small TrueType font made on the spot, with glyphs for the characters a test chooses and no
// others, so a test of a font that cannot draw some text needs no system font.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <utility>
#include <vector>

namespace lumora {

namespace test_font_detail {

inline void put16(QByteArray& out, int value) {
    const quint16 big = qToBigEndian(static_cast<quint16>(value));
    out.append(reinterpret_cast<const char*>(&big), 2);
}

inline void put32(QByteArray& out, quint32 value) {
    const quint32 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&big), 4);
}

inline quint32 table_checksum(const QByteArray& table) {
    QByteArray padded = table;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    quint32 sum = 0;
    for (qsizetype at = 0; at < padded.size(); at += 4) {
        sum += qFromBigEndian<quint32>(padded.constData() + at);
    }
    return sum;
}

// log2 of the largest power of two not above n (n >= 1).
inline int floor_log2(int n) {
    int log = 0;
    while ((2 << log) <= n) {
        ++log;
    }
    return log;
}

}  // namespace test_font_detail

// The bytes of a TrueType font whose character map holds exactly `characters` (each drawn as a
// filled box, 1000 units to the em); every other character maps to no glyph. Characters beyond
// U+FFFF are not supported.
inline QByteArray truetype_font_with(const QString& characters) {
    using namespace test_font_detail;
    std::vector<int> codes;
    for (const QChar c : characters) {
        codes.push_back(c.unicode());
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    const int glyphs = static_cast<int>(codes.size()) + 1;  // .notdef, empty, comes first

    // glyf and loca: glyph 0 empty, every other one the same box, (50, 0) to (650, 700).
    QByteArray box;
    put16(box, 1);  // one contour
    for (const int v : {50, 0, 650, 700}) {
        put16(box, v);
    }
    put16(box, 3);          // last point of the contour
    put16(box, 0);          // no instructions
    box.append(4, '\x01');  // on-curve points, coordinates as 16-bit deltas
    for (const int dx : {50, 0, 600, 0}) {
        put16(box, dx);
    }
    for (const int dy : {0, 700, 0, -700}) {
        put16(box, dy);
    }
    box.append(box.size() % 2, '\0');
    QByteArray glyf;
    QByteArray loca;
    put16(loca, 0);
    put16(loca, 0);  // glyph 0 holds no outline
    for (int g = 1; g < glyphs; ++g) {
        glyf.append(box);
        put16(loca, static_cast<int>(glyf.size() / 2));
    }

    QByteArray cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);  // Windows
    put16(cmap, 1);  // Unicode BMP
    put32(cmap, 12);
    const int segments = static_cast<int>(codes.size()) + 1;  // one per character, then 0xFFFF
    const int search_range = 2 << floor_log2(segments);
    put16(cmap, 4);
    put16(cmap, 16 + 8 * segments);
    put16(cmap, 0);
    put16(cmap, 2 * segments);
    put16(cmap, search_range);
    put16(cmap, floor_log2(segments));
    put16(cmap, 2 * segments - search_range);
    for (const int code : codes) {
        put16(cmap, code);  // end codes
    }
    put16(cmap, 0xFFFF);
    put16(cmap, 0);
    for (const int code : codes) {
        put16(cmap, code);  // start codes
    }
    put16(cmap, 0xFFFF);
    for (int i = 0; i < static_cast<int>(codes.size()); ++i) {
        put16(cmap, (i + 1 - codes[i]) & 0xFFFF);  // delta to glyph i + 1
    }
    put16(cmap, 1);
    for (int i = 0; i < segments; ++i) {
        put16(cmap, 0);
    }

    QByteArray head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0);  // whole-font checksum adjustment, set below
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);
    put16(head, 1000);
    head.append(16, '\0');  // created, modified
    for (const int v : {0, 0, 650, 700}) {
        put16(head, v);
    }
    put16(head, 0);  // style
    put16(head, 8);  // smallest readable size
    put16(head, 2);
    put16(head, 0);  // short loca offsets
    put16(head, 0);

    QByteArray hhea;
    put32(hhea, 0x00010000);
    for (const int v : {800, -200, 0, 700, 0, 50, 650, 1, 0, 0, 0, 0, 0, 0, 0}) {
        put16(hhea, v);
    }
    put16(hhea, glyphs);

    QByteArray hmtx;
    for (int g = 0; g < glyphs; ++g) {
        put16(hmtx, 700);
        put16(hmtx, g == 0 ? 0 : 50);
    }

    QByteArray maxp;
    put32(maxp, 0x00010000);
    put16(maxp, glyphs);
    for (const int v : {4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) {
        put16(maxp, v);
    }

    const std::vector<std::pair<const char*, QByteArray>> tables{
        {"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
        {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
    const int count = static_cast<int>(tables.size());
    QByteArray font;
    put32(font, 0x00010000);
    put16(font, count);
    put16(font, 16 << floor_log2(count));
    put16(font, floor_log2(count));
    put16(font, count * 16 - (16 << floor_log2(count)));
    qsizetype offset = 12 + 16 * count;
    qsizetype head_offset = 0;
    QByteArray bodies;
    for (const auto& [tag, table] : tables) {
        font.append(tag, 4);
        put32(font, table_checksum(table));
        put32(font, static_cast<quint32>(offset));
        put32(font, static_cast<quint32>(table.size()));
        if (QByteArray(tag) == "head") {
            head_offset = offset;
        }
        bodies.append(table);
        bodies.append((4 - table.size() % 4) % 4, '\0');
        offset = 12 + 16 * count + bodies.size();
    }
    font.append(bodies);
    const quint32 adjustment = 0xB1B0AFBA - table_checksum(font);
    qToBigEndian(adjustment, font.data() + head_offset + 8);
    return font;
}

// Writes truetype_font_with(characters) to `path`; false when it cannot be written.
inline bool write_font_with(const QString& path, const QString& characters) {
    QFile file(path);
    const QByteArray bytes = truetype_font_with(characters);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace lumora
