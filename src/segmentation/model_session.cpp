/*
 * Loads an ONNX segmentation model for OpenCV's DNN module and runs it under a lock. open() reads
 * the file's bytes once through read_regular_file and parses them as an ONNX ModelProto to find
 * the first input that is not a weight and the first output. It then checks that input's shape and
 * builds the cv::dnn::Net from the same bytes. Every refusal goes through fail(), which throws
 * ModelLoadError. The session keeps the names and shape it found, and run() makes forward passes
 * take turns on the Network's mutex, returning a copy of each output.
 */
#include "segmentation/model_session.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>

#include "platform/regular_file.h"

namespace lumora {

// Defined only in this file, so the header can declare ModelSession without OpenCV's DNN headers;
// the mutex sits beside the net it guards, so run() locks exactly the network it uses.
struct ModelSession::Network {
    // cv::dnn::Net::forward keeps per-run state inside the network, so runs take turns.
    std::mutex mutex;
    cv::dnn::Net net;
};

namespace {

// Every load failure ends here; for example, path m.onnx with reason "the file is empty" becomes
// the message "Cannot load the segmentation model m.onnx: the file is empty".
[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw ModelLoadError(QStringLiteral("Cannot load the segmentation model %1: %2")
                             .arg(path, reason)
                             .toStdString());
}

QByteArray read_file(const QString& path) {
    // Reads at most kLargestModelFileBytes (256 MiB); a FileRefusal becomes a ModelLoadError
    // carrying the refusal's own reason.
    auto read = read_regular_file(path, kLargestModelFileBytes);
    if (const auto* refused = std::get_if<FileRefusal>(&read)) {
        fail(path, refused->reason(false));
    }
    QByteArray bytes = std::move(std::get<QByteArray>(read));
    // Refused with its own reason: zero bytes would parse as an empty protobuf message and only
    // fail later as "the model has no input".
    if (bytes.isEmpty()) {
        fail(path, QStringLiteral("the file is empty"));
    }
    return bytes;
}

// Weights may also be listed among a graph's inputs; the model's inputs are the others.
const onnx::ValueInfoProto* first_real_input(const onnx::GraphProto& graph) {
    // Initializer names are collected first so each input is a set lookup; for example, inputs x,
    // w1, w2 with initializers w1 and w2 give x.
    std::set<std::string> weights;
    for (const auto& initializer : graph.initializer()) {
        weights.insert(initializer.name());
    }
    for (const auto& input : graph.input()) {
        if (!weights.contains(input.name())) {
            return &input;
        }
    }
    // Null when the graph has no inputs or every input is a weight; open() reports either case as
    // "the model has no input".
    return nullptr;
}

std::vector<std::int64_t> shape_of(const onnx::ValueInfoProto& value) {
    std::vector<std::int64_t> shape;
    if (!value.type().has_tensor_type() || !value.type().tensor_type().has_shape()) {
        return shape;
    }
    for (const auto& dim : value.type().tensor_type().shape().dim()) {
        // A symbolic or unknown dimension becomes -1 so open() can tell it from a fixed size; a
        // value with no tensor shape gives an empty vector, which fails the four-dimension check.
        shape.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
    }
    return shape;
}

}  // namespace

std::shared_ptr<ModelSession> ModelSession::open(const QString& path) {
    const QByteArray bytes = read_file(path);

    onnx::ModelProto model;
    // The cast to int is within range because read_file caps the size at 256 MiB, below the
    // largest int.
    if (!model.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
        fail(path, QStringLiteral("it is not an ONNX model"));
    }
    const onnx::ValueInfoProto* input = first_real_input(model.graph());
    if (input == nullptr) {
        fail(path, QStringLiteral("the model has no input"));
    }
    if (model.graph().output_size() == 0) {
        fail(path, QStringLiteral("the model has no output"));
    }
    std::vector<std::int64_t> shape = shape_of(*input);
    const QString input_name = QString::fromStdString(input->name());
    // For example, 1 x 3 x 192 x 192 passes, while 1 x 3 x -1 x -1 (symbolic height and width) or
    // a zero side is refused here.
    if (shape.size() != 4 || shape[2] <= 0 || shape[3] <= 0) {
        fail(path, QStringLiteral("its first input \"%1\" is not N x C x H x W with a fixed "
                                  "height and width")
                       .arg(input_name));
    }
    // The runner feeds three colour planes; a symbolic channel count is left to the network.
    if (shape[1] != 3 && shape[1] != -1) {
        fail(path, QStringLiteral("its first input \"%1\" has %2 channels, not the 3 of a "
                                  "colour picture")
                       .arg(input_name)
                       .arg(shape[1]));
    }
    // Every frame is resized to this size before the run: a size beyond any real model would
    // only exhaust memory at the first frame.
    if (shape[2] > kLargestModelSide || shape[3] > kLargestModelSide) {
        // For example, an input of 1 x 3 x 5000 x 512 is refused because its height of 5000
        // exceeds kLargestModelSide, 4096.
        fail(path, QStringLiteral("its first input \"%1\" of %2x%3 (height x width) exceeds %4 "
                                  "pixels on a side")
                       .arg(input_name)
                       .arg(shape[2])
                       .arg(shape[3])
                       .arg(kLargestModelSide));
    }

    auto network = std::make_unique<Network>();
    try {
        // Built from the bytes already read, so the file is opened only once; OpenCV reports a
        // graph it cannot build by throwing cv::Exception, which becomes a ModelLoadError.
        network->net = cv::dnn::readNetFromONNX(bytes.constData(), bytes.size());
    } catch (const cv::Exception& e) {
        fail(path, QStringLiteral("OpenCV cannot build the network (%1)")
                       .arg(QString::fromStdString(e.msg)));
    }
    // A graph that OpenCV accepts but that yields no layers is refused as well.
    if (network->net.empty()) {
        fail(path, QStringLiteral("OpenCV built an empty network"));
    }
    // The constructor is private, so std::make_shared cannot reach it; the object is created with
    // new and handed straight to a shared_ptr. output(0) exists because of the earlier output
    // check.
    return std::shared_ptr<ModelSession>(new ModelSession(
        path, input_name, std::move(shape), QString::fromStdString(model.graph().output(0).name()),
        std::move(network)));
}

ModelSession::ModelSession(QString path, QString input_name, std::vector<std::int64_t> input_shape,
                           QString output_name, std::unique_ptr<Network> network)
    : path_(std::move(path)),
      input_name_(std::move(input_name)),
      input_shape_(std::move(input_shape)),
      output_name_(std::move(output_name)),
      network_(std::move(network)) {}

ModelSession::~ModelSession() = default;

QSize ModelSession::target_size() const {
    // The shape is N x C x H x W, so the width is index 3 and the height is index 2; open() keeps
    // both between 1 and 4096, so the int casts cannot overflow.
    return QSize(static_cast<int>(input_shape_[3]), static_cast<int>(input_shape_[2]));
}

cv::Mat ModelSession::run(const QString& input_name, const cv::Mat& input,
                          const QString& output_name) const {
    // The names are converted before locking, so the lock covers only the network's own work.
    const std::string in = input_name.toStdString();
    const std::string out = output_name.toStdString();
    std::lock_guard lock(network_->mutex);
    network_->net.setInput(input, in);
    // The returned blob may live inside the network; the next run would overwrite it.
    return network_->net.forward(out).clone();
}

}  // namespace lumora
