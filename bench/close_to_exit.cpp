// From closing Lumora's window to the end of its process, as a user closes it with the output
// carrying the default picture and no capture running. The program runs itself as the child
// (offscreen, the virtual camera writing to /dev/null) and closes its window after 1.5 s; the
// floor, measured in the same run, is the end of a process that only returns from main.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/my_widget.h"
#include "ui/start_up.h"

namespace {

// The child reports the time it closed on this descriptor: its standard output carries
// Lumora's diagnostic lines.
constexpr int kTimeFd = 3;

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Lumora's own start-up, then the window closed as its close button does.
int run_lumora_and_close(int argc, char** argv) {
    QApplication app(argc, argv);
    lumora::WindowContext context = lumora::WindowContext::from_environment();
    context.run_directory = QStringLiteral(LUMORA_PROGRAM_DIR);
    lumora::MyWidget widget(context);
    lumora::complete_and_show(widget, context.run_directory);
    QTimer::singleShot(1500, &widget, [&widget] {
        ::dprintf(kTimeFd, "%.9f\n", monotonic_seconds());
        widget.close();
    });
    return QApplication::exec();
}

// Runs this program with `mode`; returns the seconds from the time it prints to its end.
double time_child(const char* self, const char* mode) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1.0;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);  // it may hold the descriptor number the time goes to
        if (out[1] != kTimeFd) {
            ::dup2(out[1], kTimeFd);
            ::close(out[1]);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // xcb under a display, when asked
        ::setenv("LUMORA_VCAM_FILE", "/dev/null", 1);
        ::freopen("/dev/null", "w", stdout);
        ::execl(self, self, mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char line[64] = {};
    std::size_t length = 0;
    while (length + 1 < sizeof line) {
        const ssize_t got = ::read(out[0], line + length, sizeof line - 1 - length);
        if (got <= 0 || std::memchr(line, '\n', length + static_cast<std::size_t>(got))) {
            length += got > 0 ? static_cast<std::size_t>(got) : 0;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ended = monotonic_seconds();
    ::close(out[0]);
    return length > 0 ? ended - std::atof(line) : -1.0;
}

const char* g_self = nullptr;

void BM_CloseToExit(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = time_child(g_self, "--close-lumora");
        if (seconds < 0) {
            state.SkipWithError("the child did not report its close");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_CloseToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReturnFromMain(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(time_child(g_self, "--return"));
    }
}
BENCHMARK(BM_ReturnFromMain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--close-lumora") == 0) {
        return run_lumora_and_close(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "--return") == 0) {
        ::dprintf(kTimeFd, "%.9f\n", monotonic_seconds());
        return 0;
    }
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
