// From exec of the built lumora (offscreen, its virtual camera writing a YUV4MPEG2 file) to the
// first whole 1280x720 frame in that file, beside the floor measured in the same run: exec of a
// program that does nothing until it has ended (/bin/true).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr long long kFrameBytes = 1280LL * 720 * 3 / 2 + 6;  // "FRAME\n" and the I420 bytes

long long file_size(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& extra_environment) {
    std::vector<std::string> environment = extra_environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program_name = program;
    char* argv[] = {program_name.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    return pid;
}

void BM_ExecToFirstFrame(benchmark::State& state) {
    char directory[] = "/tmp/lumora-first-frame-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        state.SkipWithError("cannot make a temporary directory");
        return;
    }
    const std::string stream = std::string(directory) + "/camera.y4m";
    for (auto _ : state) {
        ::unlink(stream.c_str());
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(LUMORA_PROGRAM_DIR "/lumora",
                                {"QT_QPA_PLATFORM=offscreen", "LUMORA_VCAM_FILE=" + stream,
                                 std::string("HOME=") + directory});
        if (pid < 0) {
            state.SkipWithError("cannot start lumora");
            break;
        }
        // The header comes first; one whole frame after it. A hang is cut off at 30 s.
        while (file_size(stream) < kFrameBytes + 40 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        state.SetIterationTime(seconds);
    }
    ::unlink(stream.c_str());
    ::rmdir(directory);
}
BENCHMARK(BM_ExecToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The floor: exec of a program that does nothing, until it has ended.
void BM_ExecOfNothing(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn("/bin/true", {});
        ::waitpid(pid, nullptr, 0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ExecOfNothing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
