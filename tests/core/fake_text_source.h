#pragma once

#include <QString>
#include <functional>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/preview_text.h"

namespace lumora::testing {

// A TextSource without fonts: the measured box is whatever `box_of` says for (text, font file,
// size), and a drawn text image has the box's image size (left + right by top + bottom), filled
// opaque in the fill colour, and so is a drawn region of it. Every call is recorded; a chosen
// text can be made to fail.
class FakeTextSource final : public TextSource {
public:
    using BoxOf = std::function<TextBox(const QString& text, const QString& font_file, int size)>;

    struct Call {
        QString text;
        QString font_file;
        int font_size = 0;
        Rgb text_color{};
        Rgb stroke_fill_color{};
        int stroke_width = 0;
    };

    explicit FakeTextSource(BoxOf box_of) : box_of_(std::move(box_of)) {}

    TextBox measure(const QString& text, const QString& font_file, int font_size) override {
        measured.push_back({text, font_file, font_size, {}, {}, 0});
        if (fail_measure && text == failing_text) {
            throw std::runtime_error("cannot measure");
        }
        return box_of_(text, font_file, font_size);
    }

    TextImage draw(const QString& text, const QString& font_file, int font_size, Rgb text_color,
                   Rgb stroke_fill_color, int stroke_width) override {
        drawn.push_back({text, font_file, font_size, text_color, stroke_fill_color, stroke_width});
        if (fail_draw && text == failing_text) {
            throw std::runtime_error("cannot draw");
        }
        const TextBox box = box_of_(text, font_file, font_size);
        TextImage image;
        image.width = box.left + box.right;
        image.height = box.top + box.bottom;
        image.rgba = cv::Mat(image.height, image.width, CV_8UC4,
                             cv::Scalar(text_color[0], text_color[1], text_color[2], 255));
        return image;
    }

    // The part of that image inside region, recorded as a drawing with its region.
    cv::Mat draw_region(const QString& text, const QString& font_file, int font_size,
                        Rgb text_color, Rgb stroke_fill_color, int stroke_width,
                        const cv::Rect& region) override {
        drawn.push_back({text, font_file, font_size, text_color, stroke_fill_color, stroke_width});
        regions.push_back(region);
        if (fail_draw && text == failing_text) {
            throw std::runtime_error("cannot draw");
        }
        return cv::Mat(region.height, region.width, CV_8UC4,
                       cv::Scalar(text_color[0], text_color[1], text_color[2], 255));
    }

    std::vector<Call> measured;
    std::vector<Call> drawn;
    std::vector<cv::Rect> regions;  // of the drawings of a region, in order
    QString failing_text;
    bool fail_measure = false;
    bool fail_draw = false;

private:
    BoxOf box_of_;
};

}  // namespace lumora::testing
