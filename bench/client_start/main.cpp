// client_start_bench: how much the client's window costs at start beside the
// toolkit's floor, a Qt Widgets window of the same size showing one line of
// text. The text is there because a blank window never starts the font
// system (the font database, fontconfig, the glyph cache), which any window a
// person reads pays; without it the floor would not be the toolkit's.
//
//   client_start_bench [--runs N] [--idle SECONDS] [--stage DIR]
//
// Each sample is a fresh process (this program again, in a child role), so
// library loading, font set-up and the first paint are all counted. The
// parent takes the monotonic time just before it starts the child; the child
// reports the monotonic time of its first painted frame, then stays idle and
// reports the processor time it used meanwhile and its resident memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "client/app/entry.h"
#include "client/shell/canvas_view.h"
#include "client/shell/interface.h"
#include "client/theme/fonts.h"

extern char** environ;

namespace {

double MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Notes the first paint of one widget.
class FirstPaint : public QObject {
public:
    double at = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && at == 0) at = MonotonicMs();
        return QObject::eventFilter(watched, event);
    }
};

int Child(bool client, const std::string& stage, double idleSeconds) {
    int argc = 1;
    char name[] = "client_start_bench";
    char* argv[] = {name, nullptr};
    norvale::client::NorvaleApplication application(argc, argv);
    FirstPaint paint;
    std::unique_ptr<QWidget> window;
    if (client) {
        norvale::client::InstallFonts(QString::fromStdString(stage + "/Programme/fonts"));
        auto interface = std::make_unique<norvale::client::Interface>(false, stage);
        interface->View()->viewport()->installEventFilter(&paint);
        window = std::move(interface);
    } else {
        window = std::make_unique<QWidget>();
        window->resize(1520, 850);
        auto* line = new QLabel(QStringLiteral("Norvale"), window.get());
        line->move(40, 40);
        window->installEventFilter(&paint);
    }
    window->show();
    double idleFrom = 0;
    double cpuFrom = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (paint.at == 0) return;
        if (idleFrom == 0) {
            poll.setInterval(static_cast<int>(idleSeconds * 1000));
            idleFrom = MonotonicMs();
            cpuFrom = CpuMs();
            return;
        }
        std::printf("%.3f %.3f %ld\n", paint.at, CpuMs() - cpuFrom, ResidentKb());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    poll.start(10);
    return QApplication::exec();
}

struct Sample {
    double startMs;
    double idleCpuMs;
    long residentKb;
};

Sample Run(const char* self, bool client, const std::string& stage, double idle) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string role = client ? "--child-client" : "--child-floor";
    std::string idleText = std::to_string(idle);
    std::vector<char*> args{const_cast<char*>(self), role.data(), const_cast<char*>(stage.c_str()), idleText.data(),
                            nullptr};
    const double started = MonotonicMs();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double paintedAt = 0;
    Sample sample{};
    if (std::sscanf(text.c_str(), "%lf %lf %ld", &paintedAt, &sample.idleCpuMs, &sample.residentKb) != 3) {
        throw std::runtime_error("child reported nothing: " + text);
    }
    sample.startMs = paintedAt - started;
    return sample;
}

template <typename F>
double Median(std::vector<Sample> samples, F field) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(field(s));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc == 4 && (std::strcmp(argv[1], "--child-client") == 0 || std::strcmp(argv[1], "--child-floor") == 0)) {
        return Child(std::strcmp(argv[1], "--child-client") == 0, argv[2], std::stod(argv[3]));
    }
    int runs = 5;
    double idle = 3.0;
    std::string stage = NORVALE_STAGE_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--idle")
            idle = std::stod(argv[i + 1]);
        else if (option == "--stage")
            stage = argv[i + 1];
    }
    std::vector<Sample> floor;
    std::vector<Sample> client;
    // Alternated, so a busy moment of the machine weighs on both alike.
    for (int i = 0; i < runs; ++i) {
        floor.push_back(Run("/proc/self/exe", false, stage, idle));
        client.push_back(Run("/proc/self/exe", true, stage, idle));
    }
    const auto start = [](const Sample& s) { return s.startMs; };
    const auto memory = [](const Sample& s) { return static_cast<double>(s.residentKb); };
    const auto cpu = [](const Sample& s) { return s.idleCpuMs; };
    std::printf("client start (median of %d runs, %s platform)\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  %-28s %10s %10s %8s\n", "", "Qt floor", "client", "ratio");
    std::printf("  %-28s %10.1f %10.1f %7.2fx   (target <= 1.5x)\n", "first painted window (ms)", Median(floor, start),
                Median(client, start), Median(client, start) / Median(floor, start));
    std::printf("  %-28s %10.0f %10.0f %7.2fx   (target <= 2x)\n", "resident memory (KiB)", Median(floor, memory),
                Median(client, memory), Median(client, memory) / Median(floor, memory));
    std::printf("  %-28s %10.1f %10.1f   over %.1f s idle (clock and engine tick only)\n", "processor while idle (ms)",
                Median(floor, cpu), Median(client, cpu), idle);
    return 0;
}
