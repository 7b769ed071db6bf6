/*
 * Tests ModelSession against a tiny model whose two output planes are the negated and the plain
 * red plane of its input, so any run can be checked exactly. input_tensor builds random
 * 1x3x144x256 float inputs, and output_matches checks a result element by element. Data-driven
 * cases lay bad files in a temporary directory and expect a ModelLoadError whose message names the
 * path and the reason. The last test shares one session among four threads and checks that each
 * run gets back its own result.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/model_session.h"
#include "support/refused_paths.h"

using namespace lumora;

namespace {

// Both paths come from build-time macros and are absolute, so the failure test uses them as they
// stand instead of placing them in its temporary directory.
const QString kModel = QStringLiteral(LUMORA_TEST_MODEL_FILE);
const QString kOpenSizeModel = QStringLiteral(LUMORA_TEST_MODEL_OPEN_SIZE_FILE);

// Values are uniform in [-2, 2), and the first red element is then overwritten. Each caller
// therefore gets an input it can tell apart from others even if the random fills coincide.
cv::Mat input_tensor(float red_offset) {
    const int sizes[] = {1, 3, 144, 256};
    cv::Mat tensor(4, sizes, CV_32F);
    cv::randu(tensor, -2.0f, 2.0f);
    tensor.ptr<float>()[0] = red_offset;
    return tensor;
}

// The tiny model's scores: class 0 = -red plane, class 1 = +red plane.
bool output_matches(const cv::Mat& input, const cv::Mat& output) {
    // One channel plane holds 144*256 = 36864 floats. In the contiguous NCHW layout, output class
    // 0 occupies out[0..36863] and class 1 starts at out[36864].
    const int plane = 144 * 256;
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 2 || output.size[2] != 144 ||
        output.size[3] != 256 || output.type() != CV_32F) {
        return false;
    }
    // With a batch of 1 and channel as the second dimension, the first plane of the input is the
    // red channel.
    const float* red = input.ptr<float>();
    const float* out = output.ptr<float>();
    for (int i = 0; i < plane; ++i) {
        // Exact comparison is sound because negating a float is exact, so the model's output has
        // no rounding to allow for.
        if (out[i] != -red[i] || out[plane + i] != red[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

class TestModelSession : public QObject {
    Q_OBJECT

private slots:
    void reads_names_and_shape_from_the_file() {
        const auto session = ModelSession::open(kModel);
        QCOMPARE(session->path(), kModel);
        QCOMPARE(session->input_name(), QStringLiteral("x"));
        QCOMPARE(session->input_shape(), (std::vector<std::int64_t>{1, 3, 144, 256}));
        QCOMPARE(session->output_name(), QStringLiteral("save_infer_model/scale_0.tmp_1"));
        // QSize is width by height, so the shape's last two dims, 144 and 256, appear here in
        // reverse order.
        QCOMPARE(session->target_size(), QSize(256, 144));
    }

    void runs_the_network() {
        const auto session = ModelSession::open(kModel);
        const cv::Mat input = input_tensor(1.5f);
        const cv::Mat output = session->run(session->input_name(), input, session->output_name());
        QVERIFY(output_matches(input, output));
    }

    void an_unknown_output_name_throws() {
        const auto session = ModelSession::open(kModel);
        // The network has no output called "nope"; the test expects OpenCV's own exception, not a
        // ModelLoadError.
        QVERIFY_THROWS_EXCEPTION(cv::Exception,
                                 session->run(session->input_name(), input_tensor(0.0f), "nope"));
    }

    void a_file_that_cannot_serve_fails_naming_it_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");  // written to `file` unless null
        QTest::addColumn<QString>("reason");
        // A null QByteArray means no file is written, so the path is left missing. QByteArray("")
        // is non-null, so the "empty" row writes a zero-byte file.
        QTest::newRow("missing") << "missing.onnx" << QByteArray() << "does not exist";
        QTest::newRow("directory") << "dir.onnx" << QByteArray() << "it is a folder";
        QTest::newRow("empty") << "empty.onnx" << QByteArray("") << "empty";
        QTest::newRow("not ONNX") << "text.onnx" << QByteArray("not a model at all\n")
                                  << "not an ONNX model";
        QTest::newRow("no fixed input size")
            << kOpenSizeModel << QByteArray() << "fixed height and width";
        QTest::newRow("one channel")
            << QStringLiteral(LUMORA_TEST_MODEL_ONE_CHANNEL_FILE) << QByteArray()
            << "has 1 channels, not the 3 of a colour picture";
        QTest::newRow("absurd height")
            << QStringLiteral(LUMORA_TEST_MODEL_HUGE_FILE) << QByteArray()
            << "2147483647x256 (height x width) exceeds 4096";
    }
    void a_file_that_cannot_serve_fails_naming_it() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Relative names land in the temporary directory; absolute model paths from the build are
        // used unchanged.
        const QString path = QDir::isAbsolutePath(file) ? file : dir.filePath(file);
        // The directory row is identified by its name, because its null content alone would leave
        // the path missing.
        if (file == QLatin1String("dir.onnx")) {
            QVERIFY(QDir(dir.path()).mkdir(file));
        } else if (!content.isNull()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        try {
            ModelSession::open(path);
            // Only ModelLoadError is caught here, so open() throwing any other type fails the row
            // rather than passing it.
            QFAIL("open() accepted the file");
        } catch (const ModelLoadError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(path), qPrintable(message));
            QVERIFY2(message.contains(reason), qPrintable(message));
        }
    }

    void a_file_that_is_no_regular_file_fails_naming_it_data() {
        QTest::addColumn<QString>("kind");
        add_refused_path_rows();
    }
    void a_file_that_is_no_regular_file_fails_naming_it() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("model.onnx");
        QVERIFY(lay_refused_path(kind, path, kLargestModelFileBytes));
        try {
            ModelSession::open(path);
            QFAIL("open() accepted the file");
        } catch (const ModelLoadError& e) {
            // Unlike the first data-driven test, this one pins the whole message: a fixed prefix,
            // the path, then the reason for the kind.
            QCOMPARE(QString::fromUtf8(e.what()), "Cannot load the segmentation model " + path +
                                                      ": " +
                                                      refused_path_reason(kind, false, "256"));
        }
    }

    // One session serves every capture worker; runs from several threads must neither crash
    // nor mix up their outputs.
    void concurrent_runs_keep_their_own_results() {
        const auto session = ModelSession::open(kModel);
        constexpr int kThreads = 4;
        constexpr int kRuns = 20;
        // Each thread writes only its own slot, so no lock is needed. The counts are read only
        // after every join.
        std::vector<int> good(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRuns; ++r) {
                    // Offsets t*100 + r stay distinct across all 80 runs; for example, thread 3's
                    // last run uses 319. An output handed to the wrong thread therefore fails
                    // output_matches.
                    const cv::Mat input = input_tensor(static_cast<float>(t * 100 + r));
                    const cv::Mat output =
                        session->run(session->input_name(), input, session->output_name());
                    good[t] += output_matches(input, output) ? 1 : 0;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < kThreads; ++t) {
            QCOMPARE(good[t], kRuns);
        }
    }
};

QTEST_GUILESS_MAIN(TestModelSession)
#include "tst_model_session.moc"
