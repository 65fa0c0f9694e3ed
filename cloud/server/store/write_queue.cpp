/*
 * Hands writes from many threads to the one thread running Serve. One mutex guards queue, closing
 * flag and observer; commits and callbacks run outside it. Close only raises the flag, so Serve
 * drains accepted writes before returning.
 */
#include "cloud/server/store/write_queue.h"

namespace norvale::server::store {

void WriteQueue::Push(WriteWork work, WriteDone done) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            queue_.push_back({std::move(work), std::move(done)});
            queued_.notify_one();
            return;
        }
    }
    // The lock is released by now, so `done` may call the queue again.
    if (done) done(std::make_exception_ptr(StoreError("Le stockage est fermé.")));
}

void WriteQueue::Serve(const std::function<void(std::vector<Job>&)>& commit) {
    for (;;) {
        std::vector<Job> batch;
        std::shared_ptr<const std::function<void(std::size_t)>> observer;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;  // closing, and everything queued is committed
            // At a limit of 512, 600 waiting writes leave as 512, then 88.
            while (!queue_.empty() && batch.size() < maxBatch_) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            // Shared ownership keeps this observer alive during its call even if OnBatch replaces
            // it.
            observer = onBatch_;
        }
        commit(batch);
        if (observer) (*observer)(batch.size());
    }
}

bool WriteQueue::Close() {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // Of several concurrent callers, exactly one gets true.
        first = !closing_;
        closing_ = true;
    }
    queued_.notify_all();
    return first;
}

std::size_t WriteQueue::Queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void WriteQueue::OnBatch(std::function<void(std::size_t)> observer) {
    std::lock_guard lock(mutex_);
    onBatch_ = std::make_shared<const std::function<void(std::size_t)>>(std::move(observer));
}

}  // namespace norvale::server::store
