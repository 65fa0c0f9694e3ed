#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace norvale::server::store {

// A statement parameter. Every value reaches the database through a bound
// parameter of a prepared statement, never through the SQL text.
class Param {
public:
    Param(std::nullptr_t) {}
    Param(int v) : value_(std::int64_t{v}) {}
    Param(std::int64_t v) : value_(v) {}
    Param(double v) : value_(v) {}
    Param(bool v) : value_(std::int64_t{v ? 1 : 0}) {}
    Param(const char* v) : value_(std::string(v)) {}
    Param(std::string_view v) : value_(std::string(v)) {}
    Param(const std::string& v) : value_(v) {}
    Param(std::string&& v) : value_(std::move(v)) {}
    Param(const std::optional<std::string>& v) {
        if (v) value_ = *v;
    }
    Param(const std::optional<double>& v) {
        if (v) value_ = *v;
    }

    using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
    const Value& value() const { return value_; }

private:
    Value value_{nullptr};
};

class Row {
public:
    virtual ~Row() = default;
    virtual int ColumnCount() const = 0;
    virtual bool IsNull(int column) const = 0;
    virtual std::int64_t Int(int column) const = 0;
    virtual double Real(int column) const = 0;
    virtual std::string Text(int column) const = 0;  // empty for NULL
    std::optional<std::string> OptionalText(int column) const {
        if (IsNull(column)) return std::nullopt;
        return Text(column);
    }
};

using RowCallback = std::function<void(const Row&)>;

// The SQL dialect behind a connection. Statements are written once, with `?`
// placeholders, in the subset both engines read alike (ON CONFLICT, RETURNING,
// COALESCE(SUM(…), 0)); the PostgreSQL connection numbers the placeholders
// itself. The rare statement that cannot be shared chooses its text by this.
enum class Dialect { Sqlite, Postgres };

// One database connection, used by one thread at a time. The SQL is a
// constant of the calling code; statements are prepared once and cached.
class Connection {
public:
    virtual ~Connection() = default;

    virtual Dialect SqlDialect() const = 0;
    // " FOR UPDATE" where rows read before a write must be locked against
    // another server instance (PostgreSQL); nothing on SQLite, whose writer
    // holds the whole database.
    std::string_view ForUpdate() const { return SqlDialect() == Dialect::Postgres ? " FOR UPDATE" : ""; }

    void Query(std::string_view sql, std::initializer_list<Param> params, const RowCallback& onRow) {
        RunQuery(sql, std::span<const Param>(params.begin(), params.size()), onRow);
    }
    void Query(std::string_view sql, std::span<const Param> params, const RowCallback& onRow) {
        RunQuery(sql, params, onRow);
    }
    // Returns the number of rows the statement inserted, changed or deleted.
    std::int64_t Execute(std::string_view sql, std::initializer_list<Param> params = {}) {
        return RunExecute(sql, std::span<const Param>(params.begin(), params.size()));
    }
    std::int64_t Execute(std::string_view sql, std::span<const Param> params) { return RunExecute(sql, params); }

    // The first row as `map` reads it, or nothing when there is no row.
    template <class Map>
    auto QueryOne(std::string_view sql, std::initializer_list<Param> params, Map map)
        -> std::optional<std::invoke_result_t<Map&, const Row&>> {
        std::optional<std::invoke_result_t<Map&, const Row&>> out;
        Query(sql, params, [&](const Row& r) {
            if (!out) out = map(r);
        });
        return out;
    }
    // Every row as `map` reads it, in the order of the query.
    template <class Map>
    auto QueryAll(std::string_view sql, std::initializer_list<Param> params, Map map)
        -> std::vector<std::invoke_result_t<Map&, const Row&>> {
        std::vector<std::invoke_result_t<Map&, const Row&>> out;
        Query(sql, params, [&](const Row& r) { out.push_back(map(r)); });
        return out;
    }

    // First column of the first row, or nothing when there is no row (or it is NULL).
    std::optional<std::int64_t> QueryInt(std::string_view sql, std::initializer_list<Param> params = {});
    std::optional<std::string> QueryText(std::string_view sql, std::initializer_list<Param> params = {});

protected:
    virtual void RunQuery(std::string_view sql, std::span<const Param> params, const RowCallback& onRow) = 0;
    virtual std::int64_t RunExecute(std::string_view sql, std::span<const Param> params) = 0;
};

// A failure of the database itself (open, I/O, corruption, full disk).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A statement broke a UNIQUE, CHECK or FOREIGN KEY rule.
class ConstraintError : public StoreError {
public:
    using StoreError::StoreError;
};

using WriteWork = std::function<void(Connection&)>;
// Receives nothing once the write is durable, or the failure: the exception the
// work threw (its changes were rolled back) or the commit's own failure.
using WriteDone = std::function<void(std::exception_ptr)>;

// The service's storage. Reads run on the calling thread against a consistent
// snapshot; writes go to one writer that commits them in batches (group
// commit), so `done` runs only after the write is on disk while concurrent
// writers share one sync.
class Store {
public:
    virtual ~Store() = default;

    virtual void Read(const std::function<void(Connection&)>& fn) = 0;
    // A read of exactly one statement, which is consistent on its own: on
    // PostgreSQL it runs without a transaction around it (a second statement
    // throws std::logic_error). The hot reads (a session's check) use it.
    virtual void ReadOneStatement(const std::function<void(Connection&)>& fn) { Read(fn); }

    // Each work runs inside its own savepoint: a work that throws is undone
    // alone, the other writes of its batch are kept. Writes commit in the
    // order they were queued.
    virtual void Write(WriteWork work, WriteDone done) = 0;
    // A write whose order matters only among the writes of the same key (one
    // driver's service): those commit in the order they were queued, while
    // a store with several writers may commit other keys', and Write's,
    // beside them. Here, one writer: the same as Write.
    virtual void WriteInOrderOf(std::uint64_t /*key*/, WriteWork work, WriteDone done) {
        Write(std::move(work), std::move(done));
    }

    // Commits what is queued and stops the writer; later writes fail with StoreError.
    virtual void Close() = 0;
    // Writes queued and not yet taken by the writer.
    virtual std::size_t Queued() = 0;
    // Told the size of each batch once it is committed (or failed), on the writer's thread.
    virtual void OnBatch(std::function<void(std::size_t)> observer) = 0;
    // Version of each domain's schema recorded in the database (0 when absent).
    virtual int SchemaVersion(std::string_view domain);

    // Blocking form for command-line tools, tests and start-up: returns once
    // the write is durable, rethrows the work's failure.
    void WriteAndWait(WriteWork work);
};

}  // namespace norvale::server::store
