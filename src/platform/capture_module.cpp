#include "platform/capture_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(_WIN32)
#include <QLibrary>
#else
#include <dlfcn.h>
#endif

#include <mutex>
#include <optional>

#include <opencv2/core/utils/logger.hpp>

#include "core/program_files.h"

namespace lumora {

namespace {

// What a source made without the module does: it never opens, and says why.
class UnopenableCaptureSource final : public CaptureFileSource {
public:
    explicit UnopenableCaptureSource(QString reason) : reason_(std::move(reason)) {}

    bool open(int /*index*/) override { return false; }
    void set_frame_size(int /*width*/, int /*height*/) override {}
    bool read(cv::Mat& /*frame*/) override { return false; }
    void release() override {}
    QString open_failure() const override { return reason_; }
    QSize frame_size() const override { return {}; }
    double frame_period() const override { return 1.0 / kFallbackFps; }

private:
    QString reason_;
};

// The module loaded once per process; the test seam may name another file before that.
struct ModuleState {
    std::mutex mutex;
    std::optional<QString> path_for_tests;
    std::optional<CaptureModule> loaded;
};

ModuleState& module_state() {
    static ModuleState state;
    return state;
}

// OpenCV's video I/O writes warning lines to standard error for every device or pipeline that
// does not open (several for one absent camera, one for each back-end it tries); the window's
// status box already says what the user needs. Errors still show, and OPENCV_LOG_LEVEL, when
// set, still decides.
void quiet_capture_library_log() {
    if (qEnvironmentVariableIsEmpty("OPENCV_LOG_LEVEL")) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    }
}

CaptureModule load_program_module() {
    if (QCoreApplication::instance() == nullptr) {
        CaptureModule module;
        module.error = QStringLiteral(
            "the capture module is looked for in the program directory, "
            "which is unknown without a running application");
        return module;
    }
    return load_capture_module(QDir(program_directory()).filePath(capture_module_file_name()));
}

}  // namespace

QString capture_module_file_name() {
    return QStringLiteral(LUMORA_CAPTURE_MODULE_FILE_NAME);
}

CaptureModule load_capture_module(const QString& absolute_path) {
    CaptureModule module;
    if (!QFileInfo(absolute_path).isAbsolute()) {
        module.error =
            QStringLiteral("the capture module's path is not absolute: %1").arg(absolute_path);
        return module;
    }
    // Exactly this file: dlopen searches no directory for a name with a slash in it (QLibrary
    // would also try other names beside it). The handle is never closed: the library stays
    // loaded until the process ends, as the sources it made need.
#if defined(_WIN32)
    QLibrary library(absolute_path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        module.error =
            QStringLiteral("the capture module does not load: %1").arg(library.errorString());
        return module;
    }
    const auto make_opencv = reinterpret_cast<MakeOpenCvCaptureSourceFunction>(
        library.resolve(kMakeOpenCvCaptureSourceSymbol));
    const auto make_file = reinterpret_cast<MakeCaptureFileSourceFunction>(
        library.resolve(kMakeCaptureFileSourceSymbol));
#else
    void* const library =
        ::dlopen(QFile::encodeName(absolute_path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        module.error = QStringLiteral("the capture module does not load: %1")
                           .arg(QString::fromLocal8Bit(::dlerror()));
        return module;
    }
    const auto make_opencv = reinterpret_cast<MakeOpenCvCaptureSourceFunction>(
        ::dlsym(library, kMakeOpenCvCaptureSourceSymbol));
    const auto make_file = reinterpret_cast<MakeCaptureFileSourceFunction>(
        ::dlsym(library, kMakeCaptureFileSourceSymbol));
    if (make_opencv == nullptr || make_file == nullptr) {
        ::dlclose(library);  // nothing was made from it
    }
#endif
    if (make_opencv == nullptr || make_file == nullptr) {
        module.error = QStringLiteral("the capture module %1 lacks its entry points %2 and %3")
                           .arg(absolute_path, QLatin1String(kMakeOpenCvCaptureSourceSymbol),
                                QLatin1String(kMakeCaptureFileSourceSymbol));
        return module;
    }
    module.make_opencv_capture_source = make_opencv;
    module.make_capture_file_source = make_file;
    return module;
}

CaptureModule capture_module() {
    ModuleState& state = module_state();
    // Held while loading, so that a second thread waits for the one load rather than racing it.
    std::lock_guard lock(state.mutex);
    if (!state.loaded) {
        quiet_capture_library_log();
        state.loaded = state.path_for_tests ? load_capture_module(*state.path_for_tests)
                                            : load_program_module();
    }
    return *state.loaded;
}

void use_capture_module_for_tests(const QString& absolute_path) {
    ModuleState& state = module_state();
    std::lock_guard lock(state.mutex);
    state.path_for_tests = absolute_path;
    state.loaded.reset();
}

std::unique_ptr<CaptureSource> make_opencv_capture_source() {
    const CaptureModule module = capture_module();
    if (!module.error.isEmpty()) {
        return std::make_unique<UnopenableCaptureSource>(module.error);
    }
    std::unique_ptr<CaptureSource> source(module.make_opencv_capture_source());
    if (!source) {
        return std::make_unique<UnopenableCaptureSource>(
            QStringLiteral("the capture module made no capture source"));
    }
    return source;
}

std::unique_ptr<CaptureFileSource> make_capture_file_source(QString path,
                                                            std::shared_ptr<Clock> clock) {
    const CaptureModule module = capture_module();
    if (!module.error.isEmpty()) {
        return std::make_unique<UnopenableCaptureSource>(module.error);
    }
    std::unique_ptr<CaptureFileSource> source(module.make_capture_file_source(path, clock));
    if (!source) {
        return std::make_unique<UnopenableCaptureSource>(
            QStringLiteral("the capture module made no capture file player"));
    }
    return source;
}

}  // namespace lumora
