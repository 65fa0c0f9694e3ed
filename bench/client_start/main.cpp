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
// Cross-built for Windows, it measures the Windows client the same way (under
// Wine here): the steady clock is one for every process on both systems.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/app/entry.h"
#include "client/shell/canvas_view.h"
#include "client/shell/interface.h"
#include "client/theme/fonts.h"
#include "platform/process.h"
#include "platform/process_usage.h"

namespace {

using norvale::platform::ProcessCpuMs;
using norvale::platform::ResidentKb;

double MonotonicMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
            cpuFrom = ProcessCpuMs();
            return;
        }
        std::printf("%.3f %.3f %ld\n", paint.at, ProcessCpuMs() - cpuFrom, ResidentKb());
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

Sample Run(const std::filesystem::path& self, bool client, const std::string& stage, double idle) {
    norvale::platform::ChildSpec spec;
    spec.program = self;
    spec.arguments = {client ? "--child-client" : "--child-floor", stage, std::to_string(idle)};
    // The window must be shown to be painted.
    spec.hidden = false;
    const double started = MonotonicMs();
    const norvale::platform::ChildResult result = norvale::platform::RunChild(spec);
    // The report is the child's last line; the toolkit may have warned before it.
    std::string report = result.output;
    while (!report.empty() && report.back() == '\n') report.pop_back();
    report.erase(0, report.find_last_of('\n') + 1);  // npos + 1 is 0: a single line stays whole
    double paintedAt = 0;
    Sample sample{};
    if (result.exitCode != 0 ||
        std::sscanf(report.c_str(), "%lf %lf %ld", &paintedAt, &sample.idleCpuMs, &sample.residentKb) != 3) {
        throw std::runtime_error("child reported nothing: " + result.output);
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
    const std::filesystem::path self = norvale::platform::CurrentExecutable();
    // Alternated, so a busy moment of the machine weighs on both alike.
    for (int i = 0; i < runs; ++i) {
        floor.push_back(Run(self, false, stage, idle));
        client.push_back(Run(self, true, stage, idle));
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
