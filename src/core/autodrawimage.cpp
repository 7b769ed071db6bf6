#include "core/autodrawimage.h"

#include <QRect>
#include <QRectF>
#include <algorithm>
#include <utility>

namespace lumora {

namespace {

// Height rates and size factors of the two layouts. The rates are the doubles nearest to 2/3
// and 1/3; the countdown alone uses the rate 1.
constexpr double kRateAlone = 1.0;
constexpr double kRateCountdown = 2.0 / 3.0;
constexpr double kRateReminder = 1.0 / 3.0;
constexpr double kFactorAlone = 0.9;
constexpr double kFactorCountdown = 0.8;
constexpr double kFactorReminder = 0.7;

const QString kOnlyOne = QStringLiteral("only_one");
const QString kMoreThanOne = QStringLiteral("more_than_one");
const QString kLastOne = QStringLiteral("last_one");

}  // namespace

AutoDrawImage::AutoDrawImage(QString countdown, std::optional<QString> explanation,
                             QSize resolution, QPointF percentage, QString font_path,
                             QString font_path_cn, Rgb text_color, Rgb stroke_fill_color,
                             int stroke_width, TextSource* text_source)
    : countdown_(std::move(countdown)),
      explanation_(std::move(explanation)),
      resolution_(resolution),
      percentage_(percentage),
      font_path_(std::move(font_path)),
      font_path_cn_(std::move(font_path_cn)),
      text_color_(text_color),
      stroke_fill_color_(stroke_fill_color),
      stroke_width_(stroke_width),
      text_source_(text_source) {
    if (text_source_ == nullptr) {
        own_text_source_ = std::make_unique<FontTextSource>();
        text_source_ = own_text_source_.get();
    }
}

AutoDrawImage::~AutoDrawImage() = default;

void AutoDrawImage::image_data() {
    if (!explanation_.has_value()) {
        const LaidOutText countdown = lay_out(countdown_, font_path_, kRateAlone, kFactorAlone, 0.0,
                                              static_cast<double>(resolution_.height()));
        emit time_text_signal(countdown.image, countdown.font_size, countdown.position, kOnlyOne);
        return;
    }
    const LaidOutText countdown = text_countdown();
    const LaidOutText reminder = text_explanation();
    emit time_text_signal(countdown.image, countdown.font_size, countdown.position, kMoreThanOne);
    emit explanation_signal(reminder.image, reminder.font_size, reminder.position, kLastOne);
}

int AutoDrawImage::zoom(TextSource& text_source, int size, const QString& font_file,
                        const QString& text, double rate, QSize resolution) {
    const int width_bound = resolution.width();
    const double height_bound = resolution.height() * rate;
    const int cap = std::max(resolution.width(), resolution.height());
    const auto overflows = [&](int at) {
        const TextBox box = text_source.measure(text, font_file, at);
        return box.right - box.left > width_bound ||
               static_cast<double>(box.bottom - box.top) > height_bound;
    };
    // A measure costs the text's length. Once the sizes stepped through have cost
    // kSearchGlyphs, the sizes left up to the cap are halved instead, taking the extent as
    // growing with the size (as it does, hinting's odd pixel aside): so a long text that stays
    // inside its band (zero-width characters) costs a few dozen measures, not hundreds.
    const long long per_measure = std::max<qsizetype>(1, text.size());
    long long spent = 0;
    while (true) {
        size += kSizeStep;
        if (size > cap) {
            return size;
        }
        if (spent + per_measure > kSearchGlyphs) {
            // The first of size, size + 3, ... (up to the cap) that overflows; the first size
            // past the cap when none does.
            int low = 0;
            int high = (cap - size) / kSizeStep + 1;
            while (low < high) {
                const int middle = low + (high - low) / 2;
                if (overflows(size + middle * kSizeStep)) {
                    high = middle;
                } else {
                    low = middle + 1;
                }
            }
            return size + low * kSizeStep;
        }
        spent += per_measure;
        if (overflows(size)) {
            return size;
        }
    }
}

AutoDrawImage::LaidOutText AutoDrawImage::text_countdown() {
    return lay_out(countdown_, font_path_, kRateCountdown, kFactorCountdown, 0.0,
                   resolution_.height() * 2 / 3.0);
}

AutoDrawImage::LaidOutText AutoDrawImage::text_explanation() {
    return lay_out(*explanation_, font_path_cn_, kRateReminder, kFactorReminder,
                   resolution_.height() * 2 / 3.0, resolution_.height() * 1 / 3.0);
}

AutoDrawImage::LaidOutText AutoDrawImage::lay_out(const QString& text, const QString& font_file,
                                                  double rate, double factor, double band_top,
                                                  double band_height) {
    const int result = zoom(*text_source_, font_size_, font_file, text, rate, resolution_);
    // A font size, truncated toward zero as the layout prescribes (105 * 0.9 = 94.5 gives 94).
    const int chosen = static_cast<int>((result - 1) * factor);

    // Placement uses the text image's size (left + right, top + bottom), not the extent that
    // the search compared; real division, so an odd margin leaves a half pixel.
    const TextBox box = text_source_->measure(text, font_file, chosen);
    const int w = box.left + box.right;
    const int h = box.top + box.bottom;
    const double x = (resolution_.width() - w) / 2.0;
    const double y = band_top + (band_height - h) / 2.0;

    LaidOutText laid_out;
    laid_out.position = QPointF(x * percentage_.x(), y * percentage_.y());
    laid_out.image = draw_text(text, chosen, font_file, box, laid_out.position);
    laid_out.font_size = chosen;
    return laid_out;
}

QImage AutoDrawImage::draw_text(const QString& text, int font_size, const QString& font_file,
                                const TextBox& box, QPointF position) {
    // The preview scene, seen from the image's top-left corner.
    const QRect scene = QRectF(-position, QSizeF(resolution_.width() * percentage_.x(),
                                                 resolution_.height() * percentage_.y()))
                            .toAlignedRect();
    PreviewText preview =
        preview_text_image(*text_source_, text, font_file, font_size, box, text_color_,
                           stroke_fill_color_, stroke_width_, percentage_, scene);
    preview.image.setOffset(preview.offset);
    return std::move(preview.image);
}

}  // namespace lumora
