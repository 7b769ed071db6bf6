#pragma once

#include <QString>

#include <memory>

#include "platform/capture_file_source.h"
#include "platform/capture_source.h"
#include "platform/clock.h"

namespace lumora {

// The capture module: the capture sources that use OpenCV's video I/O, built as a loadable
// module that lies in the program directory beside the executable. OpenCV's video I/O pulls in
// some two hundred libraries (GStreamer, FFmpeg, GDAL, ...) that the executable would otherwise
// load and relocate at every start; the module is loaded on the first use of a capture device
// instead. The module and the executable come from one build (one compiler and C++ library),
// so C++ objects cross between them.

// The module's two entry points, C names so that they are found without C++ name mangling. Each
// returns a new source that the caller owns (delete it, or hold it in a std::unique_ptr), or
// null when it could not be made. The module is never unloaded, so its sources may live as long
// as the process.
using MakeOpenCvCaptureSourceFunction = CaptureSource* (*)() noexcept;
using MakeCaptureFileSourceFunction =
    CaptureFileSource* (*)(const QString& path, const std::shared_ptr<Clock>& clock) noexcept;
inline constexpr char kMakeOpenCvCaptureSourceSymbol[] = "lumora_make_opencv_capture_source";
inline constexpr char kMakeCaptureFileSourceSymbol[] = "lumora_make_capture_file_source";

// The entry points of a loaded module, or why there are none.
struct CaptureModule {
    MakeOpenCvCaptureSourceFunction make_opencv_capture_source = nullptr;
    MakeCaptureFileSourceFunction make_capture_file_source = nullptr;
    QString error;  // empty when both entry points are set
};

// The file name of the module (no directory), as the build names it.
QString capture_module_file_name();

// The program's module, from <program directory>/capture_module_file_name() and nowhere else: no
// library search path, no current directory, no environment can change which file is loaded.
// Loaded on the first call, once per process (a failure is kept as well); any thread. Needs a
// QCoreApplication to know the program directory.
CaptureModule capture_module();

// Loads the module at `absolute_path` (a relative path is refused, so that no search applies).
CaptureModule load_capture_module(const QString& absolute_path);

// Test seam: the next capture_module() call loads the module at `absolute_path` instead of the
// program directory's (test programs do not lie in the program directory). The program never
// calls it.
void use_capture_module_for_tests(const QString& absolute_path);

}  // namespace lumora
