// Child process for the platform tests: each mode is one side of a test that
// needs a second process (lock contention, create-new races, output capture,
// image names, detached starts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace {

using namespace norvale::platform;
using std::chrono::milliseconds;

// Long enough for any test, short enough that a forgotten child goes away.
constexpr int kPatienceMs = 60000;

// Every waiting helper of a test appears in the folder, then all go on together.
bool Barrier(const std::filesystem::path& folder, std::size_t parties) {
    AppendToFile(folder / (std::to_string(CurrentProcessId()) + ".ready"), "x");
    for (int waited = 0; waited < kPatienceMs; waited += 2) {
        std::size_t ready = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".ready") ++ready;
        }
        if (ready >= parties) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

void WriteReady(const std::filesystem::path& file, const std::string& text) {
    WriteFileAtomic(file, text + " " + std::to_string(CurrentProcessId()));
}

void Linger() { std::this_thread::sleep_for(milliseconds(kPatienceMs)); }

int Run(const std::vector<std::string>& args) {
    const std::string mode = args.empty() ? "" : args[0];
    auto path = [&](std::size_t i) { return PathFromUtf8(args.at(i)); };

    if (mode == "interleave") {
        std::fputs("out1\n", stdout);
        std::fflush(stdout);
        std::fputs("err1\n", stderr);
        std::fflush(stderr);
        std::fputs("out2\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    if (mode == "exit") return std::atoi(args.at(1).c_str());
    if (mode == "exit-large") {
        // What a crashed Windows process reports (access violation).
        std::exit(static_cast<int>(0xC0000005u));
    }
    if (mode == "args") {
        for (std::size_t i = 1; i < args.size(); ++i) std::cout << '[' << args[i] << "]\n";
        return 0;
    }
    if (mode == "cwd") {
        std::cout << PathToUtf8(std::filesystem::current_path());
        return 0;
    }
    if (mode == "stdin") {
        // The null device gives end of input at once; a console or pipe would wait.
        std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        std::cout << "read:" << all.size();
        return 0;
    }
    if (mode == "big-output") {
        // More than any pipe buffer: the parent must read while the child writes.
        const std::string line(1023, 'x');
        for (int i = 0; i < 2048; ++i) std::cout << line << '\n';
        return 0;
    }
    if (mode == "hold-mutex") {
        auto lock = NamedMutex::TryAcquire(args.at(1));
        // With a third argument, a program started while holding the lock,
        // as the installer starts the client.
        if (lock && args.size() > 3) StartDetached({CurrentExecutable(), {"sleep", args.at(3)}, {}, true});
        WriteReady(path(2), lock ? "held" : "busy");
        if (lock) Linger();
        return lock ? 0 : 1;
    }
    if (mode == "contend-mutex") {
        if (!Barrier(path(2), 2)) return 3;
        auto lock = NamedMutex::TryAcquire(args.at(1));
        AppendToFile(path(2) / (std::to_string(CurrentProcessId()) + ".result"), lock ? "won" : "lost");
        // Hold on until both have tried, so that the loser meets a held lock.
        for (int waited = 0; waited < kPatienceMs; waited += 2) {
            std::size_t results = 0;
            for (const auto& entry : std::filesystem::directory_iterator(path(2))) {
                if (entry.path().extension() == ".result") ++results;
            }
            if (results >= 2) break;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return lock ? 0 : 1;
    }
    if (mode == "create-new") {
        if (!Barrier(path(4), 2)) return 3;
        const std::string content(static_cast<std::size_t>(std::atoi(args.at(3).c_str())), args.at(2).at(0));
        return CreateNewFile(path(1), content) ? 0 : 1;
    }
    if (mode == "sleep") {
        WriteReady(path(1), "sleeping");
        Linger();
        return 0;
    }
    if (mode == "spawn-detached") {
        StartDetached({CurrentExecutable(), {"sleep", args.at(1)}, {}, true});
        std::cout << "started";
        return 0;
    }
    if (mode == "boxes") {
        auto boxes = SystemBoxes();
        const int count = std::atoi(args.at(1).c_str());
        for (int i = 0; i < count; ++i) {
            boxes->Show({"question " + std::to_string(i) + " de " + std::to_string(CurrentProcessId()), "Norvale",
                         BoxButtons::YesNo, BoxIcon::Question});
        }
        return 0;
    }
    std::cerr << "unknown mode: " << mode << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(CommandLineArguments(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "helper: " << error.what() << '\n';
        return 4;
    }
}
