#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace lumora {

// One call of the Windows shell's ShellExecuteW, as the driver install and uninstall make it:
// no owner window, an operation verb, a file, optional parameters and working directory, and a
// show command (1: a normal window).
struct ShellLaunch {
    QString operation;
    QString file;
    std::optional<QString> parameters;
    std::optional<QString> directory;
    int show_command = 1;

    bool operator==(const ShellLaunch&) const = default;
};

// Hands a program to the shell to run with administrator rights ("runas": the system asks the
// user to consent). Returns once the shell has taken it, without waiting for the program, and
// reports no outcome. GUI thread.
class ElevatedRunner {
public:
    virtual ~ElevatedRunner() = default;
    virtual void run(const ShellLaunch& launch) = 0;
};

// The platform's runner: the Windows shell on Windows; elsewhere one that runs nothing, since
// no other platform has this shell (its callers only use it on Windows).
std::unique_ptr<ElevatedRunner> make_elevated_runner();

}  // namespace lumora
