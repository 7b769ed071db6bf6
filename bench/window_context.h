#pragma once

// The window's surroundings for the benchmarks that build it: the build's program directory, the
// temporary folder as home, Linux, and output workers whose virtual camera is a YUV4MPEG2 file
// back-end writing to /dev/null.
#include <QDir>
#include <memory>
#include <vector>

#include "platform/yuv4mpeg_file_backend.h"
#include "ui/my_widget.h"
#include "workers/virtual_camera.h"

inline lumora::WindowContext window_context_sending_to_null() {
    lumora::WindowContext context;
    context.run_directory = QStringLiteral(LUMORA_PROGRAM_DIR);
    context.home_directory = QDir::tempPath();
    context.os_name = QStringLiteral("Linux");
    context.prepare_output_worker = [](lumora::CameraStart& worker) {
        worker.set_backend_factory([] {
            std::vector<std::unique_ptr<lumora::VirtualCameraBackend>> backends;
            backends.push_back(
                std::make_unique<lumora::Yuv4mpegFileBackend>(QStringLiteral("/dev/null")));
            return backends;
        });
    };
    return context;
}
