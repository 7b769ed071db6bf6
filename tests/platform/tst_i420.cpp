/*
 * Checks update_i420 against rgb_to_i420 on random frames. A conversion kept from an earlier frame
 * and brought up to date only inside the changed rectangles must equal a fresh conversion of the
 * new frame, and must stay in the same buffer. A kept matrix of the wrong size or type is rebuilt
 * whole, and an empty list of changes leaves it untouched. Frames of odd height or with four
 * channels throw std::invalid_argument.
 */
#include <QTest>
#include <opencv2/core.hpp>
#include <vector>

#include "platform/i420.h"

using namespace lumora;

// Registers the rectangle list so it can be a data column in the row tables.
Q_DECLARE_METATYPE(std::vector<cv::Rect>)

class TestI420 : public QObject {
    Q_OBJECT

private slots:
    // The rectangles start at odd coordinates, overlap, hang past the frame's edges or touch its
    // last column and row. So update_i420 meets 2x2 chroma blocks that are only partly changed,
    // and boxes it has to clip.
    void converting_only_the_changes_gives_the_whole_conversion_data() {
        QTest::addColumn<std::vector<cv::Rect>>("changed");
        using Rects = std::vector<cv::Rect>;
        QTest::newRow("one pixel at odd corners") << Rects{{37, 21, 1, 1}};
        QTest::newRow("a band of whole rows") << Rects{{0, 9, 96, 13}};
        QTest::newRow("two overlapping boxes") << Rects{{3, 5, 40, 30}, {21, 17, 50, 41}};
        QTest::newRow("reaching past every edge") << Rects{{-7, -3, 30, 20}, {80, 50, 40, 40}};
        QTest::newRow("the last column and row") << Rects{{95, 0, 1, 64}, {0, 63, 96, 1}};
    }
    void converting_only_the_changes_gives_the_whole_conversion() {
        // The earlier frame differs from the new one only inside the rectangles, so its kept
        // conversion brought up to date must equal a conversion of the new frame from scratch,
        // down to the chroma of 2x2 blocks that a rectangle cuts through.
        QFETCH(std::vector<cv::Rect>, changed);
        cv::Mat earlier(64, 96, CV_8UC3);
        cv::randu(earlier, 0, 256);
        cv::Mat frame = earlier.clone();
        cv::Mat noise(frame.size(), CV_8UC3);
        cv::randu(noise, 0, 256);
        for (const cv::Rect& rect : changed) {
            // Only the in-frame part is changed here, while update_i420 gets the rectangles
            // unclipped. For example, {-7, -3, 30, 20} changes just {0, 0, 23, 17}.
            const cv::Rect inside = rect & cv::Rect(0, 0, frame.cols, frame.rows);
            noise(inside).copyTo(frame(inside));
        }
        cv::Mat kept;
        rgb_to_i420(earlier, kept);
        const uchar* const buffer = kept.data;
        update_i420(frame, changed, kept);
        cv::Mat whole;
        rgb_to_i420(frame, whole);
        // Comparing the data pointers shows that kept was not reallocated.
        QCOMPARE(kept.data, buffer);  // brought up to date in place
        QCOMPARE(cv::norm(kept, whole, cv::NORM_INF), 0.0);
    }

    void nothing_changed_leaves_the_conversion_as_it_was() {
        cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
        cv::Mat kept;
        rgb_to_i420(frame, kept);
        const cv::Mat before = kept.clone();
        update_i420(frame, {}, kept);
        QCOMPARE(cv::norm(kept, before, cv::NORM_INF), 0.0);
    }

    void a_conversion_of_another_size_is_made_whole_data() {
        QTest::addColumn<cv::Mat>("kept");
        QTest::newRow("none") << cv::Mat();
        // Neither matrix matches the 6x6 frame's conversion. The first has another shape, and the
        // second has the 9x6 shape with three channels.
        QTest::newRow("another frame size") << cv::Mat(12, 4, CV_8UC1, cv::Scalar(7));
        QTest::newRow("another type") << cv::Mat(9, 6, CV_8UC3, cv::Scalar(7, 7, 7));
    }
    void a_conversion_of_another_size_is_made_whole() {
        QFETCH(cv::Mat, kept);
        cv::Mat frame(6, 6, CV_8UC3);
        cv::randu(frame, 0, 256);
        update_i420(frame, {cv::Rect(0, 0, 2, 2)}, kept);
        cv::Mat whole;
        rgb_to_i420(frame, whole);
        QCOMPARE(kept.size(), whole.size());
        QCOMPARE(cv::norm(kept, whole, cv::NORM_INF), 0.0);
    }

    // One frame has five rows, an odd height, and the other has four channels. Both must throw
    // before kept is touched.
    void refuses_frames_it_cannot_convert() {
        cv::Mat kept;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 update_i420(cv::Mat(5, 6, CV_8UC3), {}, kept));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 update_i420(cv::Mat(6, 6, CV_8UC4), {}, kept));
    }
};

QTEST_MAIN(TestI420)
#include "tst_i420.moc"
