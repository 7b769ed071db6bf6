/*
 * Runner for platforms without the Windows shell: run ignores every launch and returns at once,
 * starting nothing.
 */
#include "platform/elevated_runner.h"

namespace lumora {

namespace {

class NoElevatedRunner final : public ElevatedRunner {
public:
    void run(const ShellLaunch& /*launch*/) override {}
};

}  // namespace

std::unique_ptr<ElevatedRunner> make_elevated_runner() {
    return std::make_unique<NoElevatedRunner>();
}

}  // namespace lumora
