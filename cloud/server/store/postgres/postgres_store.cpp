#include "cloud/server/store/postgres/postgres_store.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace norvale::server::store {

namespace {

// Serialises the migrations of the instances that start together on one database.
constexpr std::int64_t kMigrationLock = 0x4e6f7276616c65;  // "Norvale"

}  // namespace

bool IsPostgresUrl(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

namespace {

void Migrate(PostgresConnection& c, const Schema& schema) {
    c.Exec("BEGIN");
    try {
        c.BePatient();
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
        c.EndPatience();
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
    : retries_(std::max(1, options.retries)) {
    for (int i = 0; i < std::max(1, options.limits.writers); ++i) {
        writers_.push_back(std::make_unique<Writer>(std::make_unique<PostgresConnection>(options.url, options.limits),
                                                    options.maxBatch));
        if (i == 0) Migrate(*writers_[0]->connection, schema);
    }
    for (int i = 0; i < std::max(1, options.readers); ++i) {
        readers_.Add(std::make_unique<PostgresConnection>(options.url, options.limits));
    }
    for (auto& writer : writers_) {
        writer->thread = std::thread([this, w = writer.get()] {
            w->writes.Serve([this, w](std::vector<WriteQueue::Job>& batch) { RunBatch(*w->connection, batch); });
        });
    }
}

PostgresStore::~PostgresStore() { Close(); }

void PostgresStore::Close() {
    // Every queue refuses new writes before any writer is waited for.
    for (auto& writer : writers_) writer->writes.Close();
    for (auto& writer : writers_) {
        if (writer->thread.joinable()) writer->thread.join();
    }
}

// The snapshot opens with the first statement, in its round trip, and its end
// is not waited for: a read of one statement costs one round trip.
void PostgresStore::Read(const std::function<void(Connection&)>& fn) {
    readers_.With([&](PostgresConnection& c) {
        c.ReconnectIfBroken();  // a broken connection is replaced before its next use
        c.Defer("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        try {
            fn(c);
        } catch (...) {
            if (!c.DropDeferred()) c.SendWithoutWaiting("ROLLBACK");
            throw;
        }
        if (!c.DropDeferred()) c.SendWithoutWaiting("COMMIT");
    });
}

void PostgresStore::ReadOneStatement(const std::function<void(Connection&)>& fn) {
    readers_.With([&](PostgresConnection& c) {
        c.ReconnectIfBroken();
        c.AllowStatements(1);
        struct Lift {
            PostgresConnection& c;
            ~Lift() { c.AllowStatements(-1); }
        } lift{c};
        fn(c);
    });
}

namespace {

// PostgreSQL answers COMMIT with ROLLBACK, not an error, when the
// transaction had already failed: nothing of it is durable then.
void Commit(PostgresConnection& c) {
    if (c.Exec("COMMIT") != "COMMIT") throw StoreError("PostgreSQL a annulé la transaction au lieu de la valider.");
}

void Complete(const WriteDone& done, const std::exception_ptr& outcome) {
    if (!done) return;
    try {
        done(outcome);
    } catch (...) {
        // A completion must not stop the writer; completions report their own failures.
    }
}

}  // namespace

void PostgresStore::Write(WriteWork work, WriteDone done) {
    writers_.front()->writes.Push(std::move(work), std::move(done));
}

void PostgresStore::WriteInOrderOf(std::uint64_t key, WriteWork work, WriteDone done) {
    writers_[key % writers_.size()]->writes.Push(std::move(work), std::move(done));
}

std::size_t PostgresStore::Queued() {
    std::size_t queued = 0;
    for (auto& writer : writers_) queued += writer->writes.Queued();
    return queued;
}

void PostgresStore::OnBatch(std::function<void(std::size_t)> observer) {
    for (auto& writer : writers_) writer->writes.OnBatch(observer);
}

void PostgresStore::RunBatch(PostgresConnection& writer, std::vector<WriteQueue::Job>& batch) {
    std::vector<std::exception_ptr> results(batch.size());
    // Writes that met a deadlock or a serialisation failure: the locks the
    // batch already holds may be what the other transaction waits for, so
    // they run again alone, after the batch's commit.
    std::vector<std::size_t> again;
    std::exception_ptr batchFailure;
    try {
        writer.ReconnectIfBroken();
        // Transaction control rides with the statements that follow it: a
        // write costs the round trips of its own statements, nothing more.
        writer.Defer("BEGIN");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            writer.Defer("SAVEPOINT job");
            try {
                batch[i].work(writer);
                // A work that caught its statement's failure and went on
                // still broke the transaction: it is undone alone.
                if (writer.InFailedTransaction()) throw StoreError("Écriture interrompue par une erreur de la base.");
                writer.Defer("RELEASE SAVEPOINT job");
            } catch (...) {
                try {
                    throw;
                } catch (const RetryableError&) {
                    again.push_back(i);
                } catch (...) {
                    results[i] = std::current_exception();
                }
                // The connection is gone, and the batch with it: its cause is the answer.
                if (!writer.IsOpen()) throw;
                // Undoes this job only; if even that fails the whole batch is lost.
                writer.Exec("ROLLBACK TO SAVEPOINT job; RELEASE SAVEPOINT job");
            }
            // A savepoint that failed, whichever statement carried it, leaves
            // the transaction in a state no job can be answered from.
            if (writer.TakeDeferredFailure()) throw StoreError("Transaction interrompue par PostgreSQL.");
        }
        Commit(writer);
    } catch (...) {
        batchFailure = std::current_exception();
        writer.DropDeferred();
        try {
            writer.Exec("ROLLBACK");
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
                writer.Exec("BEGIN");
                batch[i].work(writer);
                Commit(writer);
                break;
            } catch (...) {
                outcome = std::current_exception();
                try {
                    writer.Exec("ROLLBACK");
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
