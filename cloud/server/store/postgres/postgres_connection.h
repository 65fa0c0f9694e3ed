#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cloud/server/store/store.h"

struct pg_conn;
struct pg_result;

namespace norvale::server::store {

// A deadlock or a serialisation failure: the write may simply run again.
class RetryableError : public StoreError {
public:
    using StoreError::StoreError;
};

// How long the service waits on PostgreSQL before it gives up and answers
// 503. A database that silently drops packets must not hold the writer (and
// with it every sign-in) for the quarter of an hour TCP takes to notice.
struct DatabaseLimits {
    // A statement runs at most this long (the server's statement_timeout);
    // connecting and each exchange wait at most this long, plus a second so
    // that the server's own cancellation normally arrives first.
    std::chrono::seconds timeout{15};
    // A row or advisory lock is awaited at most this long (lock_timeout).
    std::chrono::seconds lockTimeout{5};
    // Writer connections of one store, each committing batches of its own:
    // Write's writes and one key's (Store::WriteInOrderOf) each keep to one.
    int writers = 8;
};

// The libpq keywords a connection opens with: the service's defaults
// (connect and TCP user timeouts, keep-alives, and sslmode=verify-full for
// any host that is not this machine), then the address itself, whose own
// parameters win. Throws StoreError when the address cannot be read, or asks
// a host elsewhere for a weaker sslmode; the password never appears in it.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const std::string& url,
                                                                    const DatabaseLimits& limits);

// One libpq connection, non-blocking: every exchange waits at most the
// limit, after which the connection is dropped (and opened again on the
// next use). Commands queued with Defer travel with the next statement in
// one pipeline, so transaction control costs no round trip of its own.
class PostgresConnection final : public Connection {
public:
    PostgresConnection(std::string url, DatabaseLimits limits);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Dialect SqlDialect() const override { return Dialect::Postgres; }

    // Statements without parameters, several at once (transaction control,
    // migrations), after what was deferred. Returns the last one's command tag.
    std::string Exec(std::string_view sql);
    // Sent before the next statement, in the same round trip.
    void Defer(std::string_view sql);
    // Forgets what was deferred and never sent: nothing of it ran.
    bool DropDeferred();
    // Sent now; its answer is read at the start of the next exchange, so the
    // caller does not wait for it (the end of a read-only transaction).
    void SendWithoutWaiting(std::string_view sql);
    // True once after a deferred command failed: the transaction it belonged
    // to is lost as a whole, whichever statement reported it.
    bool TakeDeferredFailure();
    // No deadline on this side, and none on the server for the current
    // transaction: migrations may rightly take long.
    void BePatient();
    void EndPatience() { patient_ = false; }
    // At most `count` more statements (-1: any number); one more throws
    // std::logic_error, a fault of the calling code.
    void AllowStatements(int count) { allowed_ = count; }

    // A statement failed and the failure was caught: the transaction takes
    // no more statements until rolled back (to a savepoint).
    bool InFailedTransaction() const;
    // False once dropped (network, server or deadline), until the next use opens it again.
    bool IsOpen() const { return conn_ != nullptr; }

    // A connection dropped by the network, the server or a deadline is
    // opened again, its prepared statements starting afresh.
    void ReconnectIfBroken();

protected:
    void RunQuery(std::string_view sql, std::span<const Param> params, const RowCallback& onRow) override;
    std::int64_t RunExecute(std::string_view sql, std::span<const Param> params) override;

private:
    struct ResultDeleter {
        void operator()(pg_result* r) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    using Deadline = std::chrono::steady_clock::time_point;

    void Connect();
    void Drop();
    [[noreturn]] void Lost(std::string_view what);
    Deadline NextDeadline() const;
    void Wait(short events, Deadline deadline);
    void Flush(Deadline deadline);
    Result Next(Deadline deadline);
    void Drain(Deadline deadline);
    Result Run(std::string_view sql, std::span<const Param> params, std::string_view what);

    std::string url_;
    DatabaseLimits limits_;
    pg_conn* conn_ = nullptr;
    bool patient_ = false;
    int allowed_ = -1;
    bool unanswered_ = false;  // a command sent without waiting, its answer not read yet
    bool deferredFailed_ = false;
    std::vector<std::string> deferred_;
    std::uint64_t lastStatement_ = 0;  // names are never reused, even after a failed preparation
    std::unordered_map<std::string, std::string> statements_;  // statement and types → prepared name
};

}  // namespace norvale::server::store
