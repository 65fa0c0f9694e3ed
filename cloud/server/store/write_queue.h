#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "cloud/server/store/store.h"

namespace norvale::server::store {

// The writes waiting for a store's one writer thread, which takes them a
// batch at a time so that one commit (one sync) answers many requests.
class WriteQueue {
public:
    struct Job {
        WriteWork work;
        WriteDone done;
    };

    explicit WriteQueue(std::size_t maxBatch) : maxBatch_(maxBatch) {}

    // Queues a write; one that arrives once the queue is closed fails at once.
    void Push(WriteWork work, WriteDone done);
    // The writer thread's loop: hands each batch to `commit`, then its size to
    // the observer; returns once the queue is closed and everything is committed.
    void Serve(const std::function<void(std::vector<Job>&)>& commit);
    // Lets Serve return once the queue is empty. False when it was already closed.
    bool Close();

    std::size_t Queued();
    // Told the size of each batch once it is committed (or failed), on the writer's thread.
    void OnBatch(std::function<void(std::size_t)> observer);

private:
    std::size_t maxBatch_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Job> queue_;
    bool closing_ = false;
    std::shared_ptr<const std::function<void(std::size_t)>> onBatch_;
};

// Read connections, each lent to one request thread at a time.
template <class C>
class ReaderPool {
public:
    void Add(std::unique_ptr<C> connection) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(connection));
        }
        returned_.notify_one();
    }

    // Runs `fn` with a connection, waiting for one when all are lent; the
    // connection comes back whatever `fn` does.
    template <class Fn>
    void With(Fn&& fn) {
        std::unique_ptr<C> c;
        {
            std::unique_lock lock(mutex_);
            returned_.wait(lock, [this] { return !free_.empty(); });
            c = std::move(free_.back());
            free_.pop_back();
        }
        struct Giveback {
            ReaderPool& pool;
            std::unique_ptr<C>& c;
            ~Giveback() { pool.Add(std::move(c)); }
        } giveback{*this, c};
        fn(*c);
    }

    // Runs `fn` inside one read transaction opened with `begin`, after
    // `prepare` (which may mend the connection). When `fn` throws, the
    // transaction is rolled back; a rollback that fails leaves the snapshot
    // to be dropped when the connection is next used.
    template <class Prepare>
    void InTransaction(std::string_view begin, const std::function<void(Connection&)>& fn, Prepare&& prepare) {
        With([&](C& c) {
            prepare(c);
            c.Exec(begin);
            try {
                fn(c);
            } catch (...) {
                try {
                    c.Exec("ROLLBACK");
                } catch (const StoreError&) {
                    // See above: the next use of the connection drops it.
                }
                throw;
            }
            c.Exec("COMMIT");
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<C>> free_;
};

}  // namespace norvale::server::store
