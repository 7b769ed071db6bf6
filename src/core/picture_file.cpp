/*
 * Reads a picture file into a PictureFile. RegularFile opens it under a byte cap, and QImageReader
 * decodes it from that same descriptor. The pixel count is checked against kLargestPicturePixels
 * before decoding and again after. picture_refusal turns the result into a status message,
 * checking a size refusal first, then a file refusal, then a decode failure.
 */
#include "core/picture_file.h"

#include <QFile>
#include <QImageReader>

namespace lumora {
namespace {

// Bytes a decoded picture at the cap may take: 8 for the 64-bit formats of 16-bit PNGs.
constexpr int kAllocationLimitMegabytes = static_cast<int>(kLargestPicturePixels * 8 / 1'000'000);

// Products are taken in 64 bits, so they cannot overflow. An invalid size, such as the one a
// reader reports when it cannot tell, never counts as too large.
bool exceeds_cap(QSize size) {
    return size.isValid() &&
           static_cast<qint64>(size.width()) * static_cast<qint64>(size.height()) >
               kLargestPicturePixels;
}

}  // namespace

PictureFile read_picture_file(const QString& path) {
    PictureFile picture;
    auto opened = RegularFile::open(path, kLargestPictureFileBytes);
    if (auto* refused = std::get_if<FileRefusal>(&opened)) {
        picture.refusal = *refused;
        return picture;
    }
    QFile file;
    // QFile borrows the descriptor without closing it. It stays owned by the RegularFile in
    // opened, which is declared first and so is destroyed after file.
    if (!file.open(std::get<RegularFile>(opened).descriptor(), QIODevice::ReadOnly,
                   QFileDevice::DontCloseHandle)) {
        picture.error = file.errorString();
        return picture;
    }
    // Set before every read because the limit is process-wide; it comes to 100,000,000 x 8 /
    // 1,000,000 = 800 MB.
    QImageReader::setAllocationLimit(kAllocationLimitMegabytes);
    QImageReader reader(&file);
    // The size comes from the header, without decoding. It is kept even when the picture is
    // refused.
    picture.size = reader.size();
    if (exceeds_cap(picture.size)) {
        picture.too_large = true;
        return picture;
    }
    picture.image = reader.read();
    if (picture.image.isNull()) {
        picture.error = reader.errorString();
        return picture;
    }
    // The decoded image's size replaces the header's size, which may have been invalid.
    picture.size = picture.image.size();
    if (exceeds_cap(picture.size)) {
        // A format that tells its size only by decoding.
        picture.image = QImage();
        picture.too_large = true;
    }
    return picture;
}

QString picture_refusal(const PictureFile& picture, bool chinese) {
    if (picture.too_large) {
        // For example, a width of 12000 and a height of 9000 give "12000×9000".
        const QString size =
            QStringLiteral("%1×%2").arg(picture.size.width()).arg(picture.size.height());
        return chinese ? QStringLiteral("图像太大（%1），最多 %2 百万像素")
                             .arg(size)
                             .arg(kLargestPicturePixels / 1'000'000)
                       : QStringLiteral("the picture is too large (%1); at most %2 megapixels")
                             .arg(size)
                             .arg(kLargestPicturePixels / 1'000'000);
    }
    // The file refusal is checked only after the size refusal. A picture refused for size never
    // reaches the decoder, so its error stays empty.
    if (picture.refusal) {
        return picture.refusal->reason(chinese);
    }
    // The error was set either by QFile when it failed to open the descriptor or by the decoder.
    if (picture.image.isNull()) {
        return picture.error;
    }
    // A decoded picture gives an empty string.
    return {};
}

}  // namespace lumora
