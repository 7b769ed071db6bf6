#pragma once

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace lumora {

// Why a model file could not be opened. what() names the file and gives the reason.
class ModelLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest model file that open() reads, in bytes: the person segmentation models that run
// on every capture frame on a CPU take a few to some tens of MB.
inline constexpr std::int64_t kLargestModelFileBytes = std::int64_t{256} << 20;

// The largest input height or width of a model that open() accepts.
inline constexpr std::int64_t kLargestModelSide = 4096;

// One loaded ONNX model, run by OpenCV's DNN module. The file's first input (name and shape)
// and first output (name) are read from the file itself.
//
// Thread safety: run() may be called from any number of threads at once; the runs take turns
// (one network, a lock held for the whole run, the output copied out before the lock is
// released). Everything else is immutable after open().
class ModelSession {
public:
    // Reads the file once (a regular file of at most kLargestModelFileBytes, see RegularFile)
    // and builds the network from those bytes. Throws ModelLoadError naming the file when it is
    // missing, not a regular file, too large or unreadable, is not an ONNX model that OpenCV can
    // build, or whose first input is not N x C x H x W with a fixed H and W, with C = 3 (or
    // symbolic) and H and W at most kLargestModelSide.
    static std::shared_ptr<ModelSession> open(const QString& path);

    ~ModelSession();
    ModelSession(const ModelSession&) = delete;
    ModelSession& operator=(const ModelSession&) = delete;

    const QString& path() const { return path_; }
    // The first graph input that is not a weight.
    const QString& input_name() const { return input_name_; }
    // Its shape; a dimension the file leaves symbolic is -1 (only N and C may be).
    const std::vector<std::int64_t>& input_shape() const { return input_shape_; }
    const QString& output_name() const { return output_name_; }
    // The input's (width, height) = (shape[3], shape[2]).
    QSize target_size() const;

    // Feeds `input` (a float32 tensor) to the input named `input_name` and returns the output
    // named `output_name` as a float32 tensor that owns its data. Throws cv::Exception when
    // OpenCV rejects a name or the tensor.
    cv::Mat run(const QString& input_name, const cv::Mat& input, const QString& output_name) const;

private:
    struct Network;
    ModelSession(QString path, QString input_name, std::vector<std::int64_t> input_shape,
                 QString output_name, std::unique_ptr<Network> network);

    QString path_;
    QString input_name_;
    std::vector<std::int64_t> input_shape_;
    QString output_name_;
    std::unique_ptr<Network> network_;
};

}  // namespace lumora
