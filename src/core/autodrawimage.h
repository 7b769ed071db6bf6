#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

#include "core/color.h"
#include "core/preview_text.h"

namespace lumora {

// Preview renderer of the automatic text-size mode. Picks a font size for the countdown text
// and, when there is one, the reminder text from the output resolution, centres each text in
// its band of the frame and reports the preview image, the font size and the preview position
// through time_text_signal and explanation_signal.
//
// Layouts (W x H output pixels; r is the height rate of the size search, f the size factor):
//   countdown alone:      band 0 .. H,          r = 1,   f = 0.9, "only_one"
//   countdown + reminder: band 0 .. H*2/3,      r = 2/3, f = 0.8, "more_than_one"
//                         reminder H*2/3 .. H,  r = 1/3, f = 0.7, "last_one"
//
// GUI thread only; created without a parent, owned by its creator. All layout is in output
// pixels; only the images and positions handed out are scaled by `percentage`.
class AutoDrawImage : public QObject {
    Q_OBJECT

public:
    // The start of the size search; the first size measured is 3 above it.
    static constexpr int kStartFontSize = 100;
    static constexpr int kSizeStep = 3;
    // Characters measured in a size search before it halves the sizes left (see zoom).
    static constexpr long long kSearchGlyphs = 1LL << 20;

    // Stores the values and does nothing else. `explanation` without a value means no reminder.
    // `percentage` is the preview scene's size divided by `resolution`, per axis. The texts are
    // measured and drawn through `text_source`, which must outlive this object; without one the
    // renderer uses a FontTextSource of its own (faces are then loaded once per renderer).
    AutoDrawImage(QString countdown, std::optional<QString> explanation, QSize resolution,
                  QPointF percentage, QString font_path, QString font_path_cn, Rgb text_color,
                  Rgb stroke_fill_color, int stroke_width, TextSource* text_source = nullptr);
    ~AutoDrawImage() override;

    // Lays out the stored texts and emits one signal (no reminder) or two (time_text_signal,
    // then explanation_signal). Both texts are finished before the first emission, and every
    // emission reaches directly connected slots before this returns. Throws std::runtime_error
    // when a font cannot be loaded or a text cannot be measured or drawn; nothing is emitted
    // then. Changes no field, so calling it again gives the same emissions.
    void image_data();

    // The size search: the first size of size + 3, size + 6, ... at which the text's extent
    // (right - left, bottom - top of its measured box) is wider than the frame or taller than
    // H * rate, both strictly. A text that is still inside its band once the size exceeds
    // max(W, H) (an em box larger than the whole frame both ways: an empty or blank text, a
    // lone dot) ends the search at that size, as if it had overflowed; so at most
    // (max(W, H) - size) / 3 measures are made. A long text measures its sizes one by one only
    // while they have cost kSearchGlyphs characters in all; the sizes left up to max(W, H) are
    // then halved (the first of them that overflows, taking the extent as growing with the
    // size), so the search costs about its length times a few dozen.
    static int zoom(TextSource& text_source, int size, const QString& font_file,
                    const QString& text, double rate, QSize resolution);

signals:
    // image: the text at the chosen size, scaled to the preview (null when a preview side comes
    // to zero pixels); of a text larger than the largest frame (a long one) only the part that
    // the scene shows, image.offset() being where it lies in the whole scaled text (see
    // preview_text_image); font_size: the chosen size in output pixels; position: the whole
    // image's top-left corner in preview-scene coordinates; marker: "only_one",
    // "more_than_one" or "last_one".
    void time_text_signal(const QImage& image, int font_size, QPointF position,
                          const QString& marker);
    void explanation_signal(const QImage& image, int font_size, QPointF position,
                            const QString& marker);

private:
    struct LaidOutText {
        QImage image;
        int font_size = 0;
        QPointF position;
    };

    LaidOutText text_countdown();
    LaidOutText text_explanation();
    LaidOutText lay_out(const QString& text, const QString& font_file, double rate, double factor,
                        double band_top, double band_height);
    // The preview image of a text measured `box`, whose top-left corner lies at position in
    // the preview scene.
    QImage draw_text(const QString& text, int font_size, const QString& font_file,
                     const TextBox& box, QPointF position);

    QString countdown_;
    std::optional<QString> explanation_;
    QSize resolution_;
    QPointF percentage_;
    QString font_path_;
    QString font_path_cn_;
    Rgb text_color_;
    Rgb stroke_fill_color_;
    int stroke_width_ = 0;
    int font_size_ = kStartFontSize;
    std::unique_ptr<FontTextSource> own_text_source_;
    TextSource* text_source_ = nullptr;
};

}  // namespace lumora
