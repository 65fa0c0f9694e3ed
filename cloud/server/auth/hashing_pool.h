#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace norvale::server::auth {

// The threads on which password hashes run, apart from the route threads: a
// burst of sign-ins (each hash takes tens of milliseconds and 64 MiB) then
// waits here instead of holding the threads every other request needs. The
// queue is bounded: past it a job is refused at once, and the caller answers
// "busy" instead of letting the wait grow without end.
class HashingPool {
public:
    HashingPool(int threads, std::size_t queueLimit);
    ~HashingPool();
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Queues `job`; false, and `job` dropped, when `queueLimit` jobs already
    // wait or the pool has stopped.
    bool Offer(std::function<void()> job);
    // Finishes the jobs running, drops the ones waiting, joins. Idempotent.
    void Stop();

    std::size_t Waiting() const;
    int Threads() const { return static_cast<int>(threads_.size()); }

private:
    void Work();

    std::size_t queueLimit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace norvale::server::auth
