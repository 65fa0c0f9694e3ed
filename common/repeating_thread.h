#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace norvale {

// A thread of its own that runs a task every `interval` until stopped. Stop
// wakes it at once rather than waiting the interval out, and returns once a
// task under way has finished.
class RepeatingThread {
public:
    enum class First { Run, Wait };  // run the task at start, or wait an interval first

    RepeatingThread() = default;
    ~RepeatingThread() { Stop(); }
    RepeatingThread(const RepeatingThread&) = delete;
    RepeatingThread& operator=(const RepeatingThread&) = delete;

    // Does nothing when already started.
    void Start(std::chrono::milliseconds interval, First first, std::function<void()> task) {
        if (thread_.joinable()) return;
        thread_ = std::thread([this, interval, first, task = std::move(task)] {
            std::unique_lock lock(mutex_);
            if (first == First::Wait && wake_.wait_for(lock, interval, [this] { return stopping_; })) return;
            while (!stopping_) {
                lock.unlock();
                task();
                lock.lock();
                wake_.wait_for(lock, interval, [this] { return stopping_; });
            }
        });
    }

    // Idempotent; the thread does not start again.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace norvale
