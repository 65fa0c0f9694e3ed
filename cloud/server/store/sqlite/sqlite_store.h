#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"
#include "cloud/server/store/write_queue.h"

namespace norvale::server::store {

class SqliteConnection;

struct SqliteOptions {
    std::filesystem::path file;
    bool create = false;         // create the file (mode 0600) when it is missing
    int readers = 4;             // read connections shared by the request threads
    std::size_t maxBatch = 512;  // writes committed together at most
};

// SQLite in WAL mode with synchronous=FULL: a commit is on disk when it
// returns. One writer connection on its own thread commits the queued writes
// in batches; reads use a small pool of read-only connections.
class SqliteStore final : public Store {
public:
    // Opens the file (creating it when asked), applies the schema's pending
    // migrations and starts the writer. Throws StoreError with a French text.
    SqliteStore(const SqliteOptions& options, const Schema& schema);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    void Read(const std::function<void(Connection&)>& fn) override;
    void Write(WriteWork work, WriteDone done) override;

    // Commits what is queued, stops the writer and checkpoints the journal
    // into the database file. Later writes fail with StoreError.
    void Close() override;

    // Writes queued and not yet taken by the writer.
    std::size_t Queued() override;
    // Told the size of each batch once it is committed (or failed), on the writer's thread.
    void OnBatch(std::function<void(std::size_t)> observer) override;

    // Held while a store has the file open, so that a restore refuses to
    // replace it under a running server. A lock of its own (flock), apart
    // from SQLite's record locks, on a descriptor closed only after every
    // connection: closing another descriptor of the file would drop those.
    class UseLock {
    public:
        enum class Mode { Shared, Exclusive };
        UseLock(const std::filesystem::path& file, Mode mode);  // StoreError when the other side holds it
        ~UseLock();
        UseLock(const UseLock&) = delete;
        UseLock& operator=(const UseLock&) = delete;

    private:
        int fd_ = -1;
    };

private:
    void RunBatch(std::vector<WriteQueue::Job>& batch);

    std::unique_ptr<UseLock> inUse_;  // first member: released after the connections
    std::unique_ptr<SqliteConnection> writer_;

    ReaderPool<SqliteConnection> readers_;

    WriteQueue writes_;
    std::thread writerThread_;
};

// A consistent copy of the database `from` into the new file `to` (mode
// 0600) through SQLite's online backup, while a server may be writing to it;
// checked with an integrity check before it takes its name, which it never
// takes from an existing file or link. Throws StoreError.
void BackUpDatabase(const std::filesystem::path& from, const std::filesystem::path& to);
// Replaces the content of `to` by that of the copy `from`, once `from` has
// passed an integrity check and holds a schema this server knows. Refused
// while a server (any SqliteStore) has `to` open. Throws StoreError.
void RestoreDatabase(const std::filesystem::path& from, const std::filesystem::path& to, const Schema& schema);

}  // namespace norvale::server::store
