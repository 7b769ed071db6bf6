// Writes a tiny person-segmentation model for Lumora's tests and benchmarks, with the input and
// output of the real portrait model (1x3x144x256 float32 in, 1x2x144x256 float32 out) and a
// class score that tests can predict: one 1x1 convolution gives
//     score of class 1 (person)     = normalised red value of the pixel
//     score of class 0 (background) = minus that value
// so a pixel counts as person exactly when its red byte is 128 or more.
//
// Usage: lumora_make_test_segmentation_model <model.onnx> [--open-size | --input-shape=N,C,H,W]
// --open-size leaves the input's height and width symbolic, as a model that no fixed input size
// can be read from. --input-shape declares another input shape (the graph is left as it is), as
// a model that Lumora must refuse before it runs.
#include <onnx/onnx_pb.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr char kInputName[] = "x";
constexpr char kOutputName[] = "save_infer_model/scale_0.tmp_1";
constexpr int kHeight = 144;
constexpr int kWidth = 256;

// A float32 tensor value; a dimension given as a name is symbolic.
void describe_tensor(onnx::ValueInfoProto* value, const std::string& name,
                     const std::vector<std::string>& dims) {
    value->set_name(name);
    auto* tensor = value->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (const std::string& dim : dims) {
        auto* d = tensor->mutable_shape()->add_dim();
        if (!dim.empty() && (dim[0] >= '0' && dim[0] <= '9')) {
            d->set_dim_value(std::stoll(dim));
        } else {
            d->set_dim_param(dim);
        }
    }
}

void add_float_initializer(onnx::GraphProto* graph, const std::string& name,
                           const std::vector<int64_t>& dims, const std::vector<float>& values) {
    auto* tensor = graph->add_initializer();
    tensor->set_name(name);
    tensor->set_data_type(onnx::TensorProto::FLOAT);
    for (int64_t d : dims) {
        tensor->add_dims(d);
    }
    for (float v : values) {
        tensor->add_float_data(v);
    }
}

onnx::ModelProto make_model(bool open_size, const std::vector<std::string>& input_shape) {
    onnx::ModelProto model;
    model.set_ir_version(7);
    model.set_producer_name("lumora_make_test_segmentation_model");
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(11);

    auto* graph = model.mutable_graph();
    graph->set_name("tiny_person_segmentation");
    const std::string h = open_size ? "height" : std::to_string(kHeight);
    const std::string w = open_size ? "width" : std::to_string(kWidth);
    describe_tensor(graph->add_input(), kInputName,
                    input_shape.empty() ? std::vector<std::string>{"1", "3", h, w} : input_shape);
    describe_tensor(graph->add_output(), kOutputName, {"1", "2", h, w});

    // Weights [out channel][in channel R, G, B]: class 0 = -R, class 1 = +R.
    add_float_initializer(graph, "conv_weight", {2, 3, 1, 1}, {-1, 0, 0, 1, 0, 0});
    add_float_initializer(graph, "conv_bias", {2}, {0, 0});

    auto* conv = graph->add_node();
    conv->set_op_type("Conv");
    conv->set_name("conv_class_scores");
    conv->add_input(kInputName);
    conv->add_input("conv_weight");
    conv->add_input("conv_bias");
    conv->add_output(kOutputName);
    auto* kernel = conv->add_attribute();
    kernel->set_name("kernel_shape");
    kernel->set_type(onnx::AttributeProto::INTS);
    kernel->add_ints(1);
    kernel->add_ints(1);
    return model;
}

// "1,1,144,256" -> {"1", "1", "144", "256"}
std::vector<std::string> split_shape(const std::string& text) {
    std::vector<std::string> dims;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        dims.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return dims;
}

}  // namespace

int main(int argc, char* argv[]) {
    constexpr char kShapeOption[] = "--input-shape=";
    const bool open_size = argc == 3 && std::strcmp(argv[2], "--open-size") == 0;
    const bool shaped =
        argc == 3 && std::strncmp(argv[2], kShapeOption, sizeof(kShapeOption) - 1) == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !open_size && !shaped)) {
        std::cerr << "usage: " << argv[0]
                  << " <model.onnx> [--open-size | --input-shape=N,C,H,W]\n";
        return 2;
    }
    const std::vector<std::string> input_shape =
        shaped ? split_shape(argv[2] + sizeof(kShapeOption) - 1) : std::vector<std::string>{};
    std::string bytes;
    if (!make_model(open_size, input_shape).SerializeToString(&bytes)) {
        std::cerr << "cannot serialise the model\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
