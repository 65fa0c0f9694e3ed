#include "cloud/server/auth/hashing_pool.h"

#include <algorithm>

namespace norvale::server::auth {

HashingPool::HashingPool(int threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Work(); });
}

HashingPool::~HashingPool() { Stop(); }

bool HashingPool::Offer(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= queueLimit_) return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HashingPool::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    // Destroyed outside the lock: a dropped job may hold a Reply, whose last
    // copy answers its request.
    dropped.clear();
}

std::size_t HashingPool::Waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void HashingPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job answers its own failures; one that does not must not
            // take a hashing thread down with it.
        }
    }
}

}  // namespace norvale::server::auth
