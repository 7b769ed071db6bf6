#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

#include "platform/regular_file.h"

namespace lumora {

// The largest picture Lumora opens, in pixels: 100 megapixels, above the 48 and 50 megapixel
// photos of today's phones. The output frame is resized from the full picture, so a picture is
// decoded whole; this cap bounds what that costs (about 400 MB at 4 bytes a pixel).
inline constexpr qint64 kLargestPicturePixels = 100'000'000;

// The largest picture file Lumora reads, in bytes: a picture at kLargestPicturePixels stored
// uncompressed at 8 bytes a pixel (16-bit RGBA) takes 800 MB.
inline constexpr qint64 kLargestPictureFileBytes = qint64{1} << 30;

// A picture file as read, or why it was not.
struct PictureFile {
    QImage image;                        // null when refused
    QSize size;                          // the file's own size when known (also when refused)
    bool too_large = false;              // refused for its size, before decoding
    std::optional<FileRefusal> refusal;  // not a regular file that can be read
    QString error;                       // the decoder's reason when it could not be decoded
};

// Reads a picture file whole with Qt's decoders (the format is picked from the content), past
// Qt's default allocation limit up to kLargestPicturePixels. Only a regular file of at most
// kLargestPictureFileBytes is read (see RegularFile), from the descriptor that was checked. A
// file that declares a larger size is refused without decoding it. GUI thread (Qt's allocation
// limit is process-wide).
PictureFile read_picture_file(const QString& path);

// The reason a picture was refused, in Chinese or English, for a status line; empty when it was
// not refused.
QString picture_refusal(const PictureFile& picture, bool chinese);

}  // namespace lumora
