/*
 * Runs a ShellLaunch through ShellExecuteW, converting each text to a wide string first and
 * passing null for parameters or directory that the launch leaves unset.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/elevated_runner.h"

namespace lumora {

namespace {

std::wstring wide(const QString& text) {
    return text.toStdWString();
}

class ShellElevatedRunner final : public ElevatedRunner {
public:
    void run(const ShellLaunch& launch) override {
        const std::wstring operation = wide(launch.operation);
        const std::wstring file = wide(launch.file);
        // These wide strings live until the call returns; while an optional is unset its string
        // stays empty and null is passed in its place.
        const std::wstring parameters = wide(launch.parameters.value_or(QString()));
        const std::wstring directory = wide(launch.directory.value_or(QString()));
        // The outcome (a declined consent, a missing script) is not reported to the window.
        ShellExecuteW(nullptr, operation.c_str(), file.c_str(),
                      launch.parameters ? parameters.c_str() : nullptr,
                      launch.directory ? directory.c_str() : nullptr, launch.show_command);
    }
};

}  // namespace

std::unique_ptr<ElevatedRunner> make_elevated_runner() {
    return std::make_unique<ShellElevatedRunner>();
}

}  // namespace lumora
