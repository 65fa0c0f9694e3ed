#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/server/store/postgres/postgres_connection.h"
#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"
#include "cloud/server/store/write_queue.h"

namespace norvale::server::store {

struct PostgresOptions {
    std::string url;  // postgresql://user:password@host:port/database?…
    int readers = 4;  // read connections shared by the request threads
    // Writes committed together at most. Each runs in a savepoint, that is a
    // subtransaction; beyond 64 in one transaction PostgreSQL no longer keeps
    // them in shared memory, and every other session's visibility checks
    // turn into lookups in pg_subtrans (two instances side by side fell to a
    // quarter of one's rate).
    std::size_t maxBatch = 64;
    int retries = 5;  // runs of one write that meets a deadlock or serialisation failure
    DatabaseLimits limits;
};

// Is `database` a PostgreSQL address (postgresql:// or postgres://)?
bool IsPostgresUrl(std::string_view database);

// PostgreSQL through libpq. Several server instances may share one database.
// Each has its writers (limits.writers connections, each on a thread of its
// own), and each writer commits the writes queued to it in one READ COMMITTED
// transaction, each inside its own savepoint, and answers them after COMMIT.
// Write's writes all go to the first writer, in order; WriteInOrderOf's go to
// the writer of their key, so that one driver's writes keep their order while
// the round trips of many drivers overlap. What writers and instances race
// for is held by the database (unique indexes, row locks taken with
// Connection::ForUpdate), not by this process. A write that meets a deadlock
// or a serialisation failure is rolled back to its savepoint and run again
// alone; the rest of its batch is kept. Reads run in REPEATABLE READ READ
// ONLY transactions (a snapshot).
class PostgresStore final : public Store {
public:
    // Connects, applies the schema's pending migrations (one instance at a
    // time, under an advisory lock) and starts the writer. Throws StoreError
    // with a French text; the address's password never appears in it.
    PostgresStore(const PostgresOptions& options, const Schema& schema);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    void Read(const std::function<void(Connection&)>& fn) override;
    void ReadOneStatement(const std::function<void(Connection&)>& fn) override;
    void Write(WriteWork work, WriteDone done) override;
    void WriteInOrderOf(std::uint64_t key, WriteWork work, WriteDone done) override;
    void Close() override;
    std::size_t Queued() override;
    void OnBatch(std::function<void(std::size_t)> observer) override;

private:
    struct Writer {
        Writer(std::unique_ptr<PostgresConnection> c, std::size_t maxBatch)
            : connection(std::move(c)), writes(maxBatch) {}
        std::unique_ptr<PostgresConnection> connection;
        WriteQueue writes;
        std::thread thread;
    };
    void RunBatch(PostgresConnection& writer, std::vector<WriteQueue::Job>& batch);

    int retries_;
    std::vector<std::unique_ptr<Writer>> writers_;

    ReaderPool<PostgresConnection> readers_;
};

}  // namespace norvale::server::store
