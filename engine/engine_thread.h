#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>

namespace norvale::engine {

// Runs one engine run on a thread of its own, from start to end, so the
// single-run lock is released by the thread that took it. The host polls it
// without blocking (or waits a bounded time when it stops the engine).
class EngineThread {
public:
    explicit EngineThread(std::function<void()> body);
    ~EngineThread();  // waits for the run to end, unless it was let go

    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // True once the run has ended; waits at most `timeout` for it.
    bool Wait(std::chrono::milliseconds timeout);
    bool Finished() { return Wait(std::chrono::milliseconds(0)); }

    // Joins the ended run and rethrows whatever escaped it (a fatal failure).
    void Collect();

private:
    std::future<void> done_;
    std::thread thread_;
};

}  // namespace norvale::engine
