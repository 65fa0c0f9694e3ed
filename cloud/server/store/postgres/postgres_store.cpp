#include "cloud/server/store/postgres/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>

namespace norvale::server::store {

namespace {

// Type identifiers of the server's catalogue (pg_type), stable across versions.
constexpr Oid kInt8 = 20;
constexpr Oid kFloat8 = 701;

// Serialises the migrations of the instances that start together on one database.
constexpr std::int64_t kMigrationLock = 0x4e6f7276616c65;  // "Norvale"

// A deadlock or a serialisation failure: the write may simply run again.
class RetryableError : public StoreError {
public:
    using StoreError::StoreError;
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Message(const PGresult* r, PGconn* conn) {
    std::string text = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Throws the error of a failed result as the interface's exception.
[[noreturn]] void Fail(const PGresult* r, PGconn* conn, std::string_view what) {
    const std::string text = std::string(what) + " : " + Message(r, conn);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state ? state : "";
    if (code.substr(0, 2) == "23") throw ConstraintError(text);
    if (code == "40001" || code == "40P01") throw RetryableError(text);
    throw StoreError(text);
}

bool Succeeded(const PGresult* r) {
    if (!r) return false;
    const auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The statement with its `?` placeholders numbered `$1`, `$2`… Quoted text,
// quoted names and comments are copied as they are.
std::string NumberPlaceholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char ch = sql[i];
        if (ch == '\'' || ch == '"') {
            const std::size_t end = sql.find(ch, i + 1);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (ch == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (ch == '?') {
            out += '$' + std::to_string(++n);
        } else {
            out += ch;
        }
    }
    return out;
}

class ResultRow final : public Row {
public:
    ResultRow(const PGresult* r, int row) : r_(r), row_(row) {}
    int ColumnCount() const override { return PQnfields(r_); }
    bool IsNull(int c) const override { return PQgetisnull(r_, row_, c) != 0; }
    std::int64_t Int(int c) const override {
        const char* v = PQgetvalue(r_, row_, c);
        const std::size_t length = static_cast<std::size_t>(PQgetlength(r_, row_, c));
        // A boolean expression reads as SQLite gives it: 1 or 0.
        if (length == 1 && (v[0] == 't' || v[0] == 'f')) return v[0] == 't' ? 1 : 0;
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(v, v + length, out);
        if (ec == std::errc() && end == v + length) return out;
        return static_cast<std::int64_t>(std::strtod(v, nullptr));  // a real column read as an integer
    }
    double Real(int c) const override { return std::strtod(PQgetvalue(r_, row_, c), nullptr); }
    std::string Text(int c) const override {
        return std::string(PQgetvalue(r_, row_, c), static_cast<std::size_t>(PQgetlength(r_, row_, c)));
    }

private:
    const PGresult* r_;
    int row_;
};

}  // namespace

bool IsPostgresUrl(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(const std::string& url) {
        conn_ = PQconnectdb(url.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            const std::string text = "Connexion à PostgreSQL impossible : " + Message(nullptr, conn_);
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError(text);
        }
        Exec("SET client_min_messages = warning");
    }
    ~PostgresConnection() override { PQfinish(conn_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Dialect SqlDialect() const override { return Dialect::Postgres; }

    // Statements without parameters, several at once (transaction control, migrations).
    void Exec(std::string_view sql) {
        const Result r(PQexec(conn_, std::string(sql).c_str()));
        if (!Succeeded(r.get())) Fail(r.get(), conn_, "Écriture");
    }

    // After the server or the network dropped the connection: a new one,
    // whose prepared statements start afresh.
    void ReconnectIfBroken() {
        if (PQstatus(conn_) == CONNECTION_OK) return;
        statements_.clear();
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK) {
            throw StoreError("Connexion à PostgreSQL perdue : " + Message(nullptr, conn_));
        }
        Exec("SET client_min_messages = warning");
    }

protected:
    void RunQuery(std::string_view sql, std::span<const Param> params, const RowCallback& onRow) override {
        const Result r = Run(sql, params, "Lecture");
        const int rows = PQntuples(r.get());
        for (int i = 0; i < rows; ++i) onRow(ResultRow(r.get(), i));
    }

    std::int64_t RunExecute(std::string_view sql, std::span<const Param> params) override {
        const Result r = Run(sql, params, "Écriture");
        const char* count = PQcmdTuples(r.get());
        return count && *count ? std::strtoll(count, nullptr, 10) : 0;
    }

private:
    // Prepared once per statement and per parameter types: an integer, a
    // real and a text take the types the server infers from their places.
    Result Run(std::string_view sql, std::span<const Param> params, std::string_view what) {
        std::string key(sql);
        std::vector<Oid> types;
        types.reserve(params.size());
        key += '\x1f';
        for (const auto& p : params) {
            const auto& v = p.value();
            const Oid type = std::holds_alternative<std::int64_t>(v) ? kInt8
                             : std::holds_alternative<double>(v)     ? kFloat8
                                                                     : Oid{0};
            types.push_back(type);
            key += type == kInt8 ? 'i' : type == kFloat8 ? 'r' : 't';
        }
        auto found = statements_.find(key);
        if (found == statements_.end()) {
            const std::string name = "n" + std::to_string(statements_.size() + 1);
            const std::string text = NumberPlaceholders(sql);
            const Result prepared(PQprepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()),
                                            types.empty() ? nullptr : types.data()));
            if (!Succeeded(prepared.get())) Fail(prepared.get(), conn_, "Préparation");
            const Result described(PQdescribePrepared(conn_, name.c_str()));
            if (!Succeeded(described.get())) Fail(described.get(), conn_, "Préparation");
            if (static_cast<std::size_t>(PQnparams(described.get())) != params.size()) {
                throw StoreError("Nombre de paramètres incorrect pour : " + std::string(sql));
            }
            found = statements_.emplace(std::move(key), name).first;
        }
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const auto& v = params[i].value();
            if (const auto* n = std::get_if<std::int64_t>(&v)) {
                texts[i] = std::to_string(*n);
            } else if (const auto* d = std::get_if<double>(&v)) {
                std::array<char, 32> buffer{};
                std::snprintf(buffer.data(), buffer.size(), "%.17g", *d);
                texts[i] = buffer.data();
            } else if (const auto* t = std::get_if<std::string>(&v)) {
                texts[i] = *t;
            } else {
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
        }
        Result r(PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(params.size()),
                                values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
        if (!Succeeded(r.get())) Fail(r.get(), conn_, what);
        return r;
    }

    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> statements_;  // statement and types → prepared name
};

namespace {

void Migrate(PostgresConnection& c, const Schema& schema) {
    c.Exec("BEGIN");
    try {
        c.Execute("SELECT pg_advisory_xact_lock(?)", {kMigrationLock});
        c.Exec(
            "CREATE TABLE IF NOT EXISTS schema_versions ("
            " domaine TEXT PRIMARY KEY, version BIGINT NOT NULL, date_application BIGINT NOT NULL)");
        for (const auto& track : schema.Tracks()) {
            const auto current = c.QueryInt("SELECT version FROM schema_versions WHERE domaine = ?", {track.domain});
            const auto applied = static_cast<std::size_t>(current.value_or(0));
            if (applied > track.migrations.size()) {
                throw StoreError("La base vient d’une version plus récente du serveur (" + track.domain + " " +
                                 std::to_string(applied) + ").");
            }
            for (std::size_t i = applied; i < track.migrations.size(); ++i) {
                const auto& m = track.migrations[i];
                if (m.postgres.empty()) {
                    throw StoreError("Le schéma " + track.domain + " " + std::to_string(m.version) +
                                     " n’existe pas pour PostgreSQL.");
                }
                c.Exec(m.postgres);
                c.Execute(
                    "INSERT INTO schema_versions (domaine, version, date_application)"
                    " VALUES (?, ?, CAST(extract(epoch FROM now()) AS BIGINT))"
                    " ON CONFLICT (domaine) DO UPDATE SET version = excluded.version,"
                    " date_application = excluded.date_application",
                    {track.domain, m.version});
            }
        }
        c.Exec("COMMIT");
    } catch (...) {
        try {
            c.Exec("ROLLBACK");
        } catch (const StoreError&) {
            // The connection is dropped with the store that failed to open.
        }
        throw;
    }
}

}  // namespace

PostgresStore::PostgresStore(const PostgresOptions& options, const Schema& schema)
    : retries_(std::max(1, options.retries)), writes_(options.maxBatch) {
    writer_ = std::make_unique<PostgresConnection>(options.url);
    Migrate(*writer_, schema);
    for (int i = 0; i < std::max(1, options.readers); ++i) {
        readers_.Add(std::make_unique<PostgresConnection>(options.url));
    }
    writerThread_ =
        std::thread([this] { writes_.Serve([this](std::vector<WriteQueue::Job>& batch) { RunBatch(batch); }); });
}

PostgresStore::~PostgresStore() { Close(); }

void PostgresStore::Close() {
    if (!writes_.Close() && !writerThread_.joinable()) return;
    if (writerThread_.joinable()) writerThread_.join();
}

void PostgresStore::Read(const std::function<void(Connection&)>& fn) {
    // A broken connection is replaced before its next use.
    readers_.InTransaction("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", fn,
                           [](PostgresConnection& c) { c.ReconnectIfBroken(); });
}

namespace {

void Complete(const WriteDone& done, const std::exception_ptr& outcome) {
    if (!done) return;
    try {
        done(outcome);
    } catch (...) {
        // A completion must not stop the writer; completions report their own failures.
    }
}

}  // namespace

void PostgresStore::Write(WriteWork work, WriteDone done) { writes_.Push(std::move(work), std::move(done)); }

std::size_t PostgresStore::Queued() { return writes_.Queued(); }

void PostgresStore::OnBatch(std::function<void(std::size_t)> observer) { writes_.OnBatch(std::move(observer)); }

void PostgresStore::RunBatch(std::vector<WriteQueue::Job>& batch) {
    std::vector<std::exception_ptr> results(batch.size());
    // Writes that met a deadlock or a serialisation failure: the locks the
    // batch already holds may be what the other transaction waits for, so
    // they run again alone, after the batch's commit.
    std::vector<std::size_t> again;
    std::exception_ptr batchFailure;
    try {
        writer_->ReconnectIfBroken();
        writer_->Exec("BEGIN");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            writer_->Exec("SAVEPOINT job");
            try {
                batch[i].work(*writer_);
                writer_->Exec("RELEASE SAVEPOINT job");
            } catch (...) {
                try {
                    throw;
                } catch (const RetryableError&) {
                    again.push_back(i);
                } catch (...) {
                    results[i] = std::current_exception();
                }
                // Undoes this job only; if even that fails the whole batch is lost.
                writer_->Exec("ROLLBACK TO SAVEPOINT job");
                writer_->Exec("RELEASE SAVEPOINT job");
            }
        }
        writer_->Exec("COMMIT");
    } catch (...) {
        batchFailure = std::current_exception();
        try {
            writer_->Exec("ROLLBACK");
        } catch (const StoreError&) {
            // Nothing more to undo: the server already ended the transaction.
        }
    }
    if (batchFailure) {
        for (auto& job : batch) Complete(job.done, batchFailure);
        return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (std::find(again.begin(), again.end(), i) == again.end()) Complete(batch[i].done, results[i]);
    }
    for (const std::size_t i : again) {
        std::exception_ptr outcome;
        for (int attempt = 1; attempt <= retries_; ++attempt) {
            outcome = nullptr;
            try {
                writer_->Exec("BEGIN");
                batch[i].work(*writer_);
                writer_->Exec("COMMIT");
                break;
            } catch (...) {
                outcome = std::current_exception();
                try {
                    writer_->Exec("ROLLBACK");
                } catch (const StoreError&) {
                    // Already ended by the server.
                }
                try {
                    std::rethrow_exception(outcome);
                } catch (const RetryableError&) {
                    // The other transaction has gone on meanwhile; a moment, and again.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
                } catch (...) {
                    break;
                }
            }
        }
        Complete(batch[i].done, outcome);
    }
}

}  // namespace norvale::server::store
