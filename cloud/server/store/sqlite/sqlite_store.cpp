#include "cloud/server/store/sqlite/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/guid.h"

namespace norvale::server::store {

namespace {

[[noreturn]] void Fail(sqlite3* db, int rc, std::string_view what) {
    std::string text = std::string(what) + " : " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if ((rc & 0xff) == SQLITE_CONSTRAINT) throw ConstraintError(text);
    throw StoreError(text);
}

class StatementRow final : public Row {
public:
    explicit StatementRow(sqlite3_stmt* s) : s_(s) {}
    int ColumnCount() const override { return sqlite3_column_count(s_); }
    bool IsNull(int c) const override { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::int64_t Int(int c) const override { return sqlite3_column_int64(s_, c); }
    double Real(int c) const override { return sqlite3_column_double(s_, c); }
    std::string Text(int c) const override {
        const auto* text = sqlite3_column_text(s_, c);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s_, c)));
    }

private:
    sqlite3_stmt* s_;
};

}  // namespace

class SqliteConnection final : public Connection {
public:
    SqliteConnection(const std::filesystem::path& file, bool readOnly) {
        const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string text = "Ouverture de la base " + file.string() + " impossible : " + sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError(text);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        Exec("PRAGMA trusted_schema = OFF");
        if (readOnly) {
            Exec("PRAGMA query_only = 1");
        } else {
            auto mode = QueryText("PRAGMA journal_mode = WAL");
            if (!mode || *mode != "wal") throw StoreError("La base " + file.string() + " refuse le mode WAL.");
            Exec("PRAGMA synchronous = FULL");
            Exec("PRAGMA foreign_keys = ON");
        }
    }

    ~SqliteConnection() override {
        for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }

    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Dialect SqlDialect() const override { return Dialect::Sqlite; }

    void Exec(std::string_view sql) { RunExecute(sql, {}); }

    // Several statements of trusted code (migrations), each prepared in turn.
    void ExecScript(std::string_view script) {
        const char* next = script.data();
        const char* end = script.data() + script.size();
        while (next < end) {
            sqlite3_stmt* s = nullptr;
            const char* tail = nullptr;
            int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &s, &tail);
            if (rc != SQLITE_OK) Fail(db_, rc, "Migration");
            next = tail;
            if (!s) continue;  // white space or a comment
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            }
            sqlite3_finalize(s);
            if (rc != SQLITE_DONE) Fail(db_, rc, "Migration");
        }
    }

protected:
    void RunQuery(std::string_view sql, std::span<const Param> params, const RowCallback& onRow) override {
        Statement s(*this, sql, params);
        StatementRow row(s.get());
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) onRow(row);
        if (rc != SQLITE_DONE) Fail(db_, rc, "Lecture");
    }

    std::int64_t RunExecute(std::string_view sql, std::span<const Param> params) override {
        Statement s(*this, sql, params);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) Fail(db_, rc, "Écriture");
        return sqlite3_changes64(db_);
    }

private:
    // A prepared statement from the cache, bound, reset when the scope ends.
    // A statement still running (a query issued from inside another query's
    // row callback with the same text) gets a private copy instead.
    class Statement {
    public:
        Statement(SqliteConnection& c, std::string_view sql, std::span<const Param> params) {
            auto found = c.cache_.find(sql);
            if (found != c.cache_.end() && !sqlite3_stmt_busy(found->second)) {
                s_ = found->second;
            } else {
                const int rc = sqlite3_prepare_v3(c.db_, sql.data(), static_cast<int>(sql.size()),
                                                  SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
                if (rc != SQLITE_OK) Fail(c.db_, rc, "Préparation");
                if (found == c.cache_.end()) {
                    c.cache_.emplace(std::string(sql), s_);
                } else {
                    owned_ = true;
                }
            }
            if (static_cast<std::size_t>(sqlite3_bind_parameter_count(s_)) != params.size()) {
                Reset();
                throw StoreError("Nombre de paramètres incorrect pour : " + std::string(sql));
            }
            int index = 1;
            for (const auto& p : params) {
                int rc = SQLITE_OK;
                const auto& v = p.value();
                if (std::holds_alternative<std::nullptr_t>(v)) {
                    rc = sqlite3_bind_null(s_, index);
                } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
                    rc = sqlite3_bind_int64(s_, index, *i);
                } else if (const auto* d = std::get_if<double>(&v)) {
                    rc = sqlite3_bind_double(s_, index, *d);
                } else {
                    const auto& t = std::get<std::string>(v);
                    rc = sqlite3_bind_text64(s_, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                }
                if (rc != SQLITE_OK) {
                    Reset();
                    Fail(c.db_, rc, "Paramètre");
                }
                ++index;
            }
        }
        ~Statement() { Reset(); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* get() const { return s_; }

    private:
        void Reset() {
            if (!s_) return;
            if (owned_) {
                sqlite3_finalize(s_);
            } else {
                sqlite3_reset(s_);
                sqlite3_clear_bindings(s_);
            }
            s_ = nullptr;
        }
        sqlite3_stmt* s_ = nullptr;
        bool owned_ = false;
    };

    sqlite3* db_ = nullptr;
    // Looked up by the caller's text as it is: no copy of it per statement run.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

namespace {

void CreateDatabaseFile(const std::filesystem::path& file) {
    // 0600 from the start: the file holds password hashes and session digests.
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw StoreError("Création de la base " + file.string() + " impossible : " + std::strerror(errno));
    }
    ::close(fd);
}

void Migrate(SqliteConnection& c, const Schema& schema, const std::filesystem::path& file) {
    c.Exec(
        "CREATE TABLE IF NOT EXISTS schema_versions ("
        " domaine TEXT PRIMARY KEY, version INTEGER NOT NULL, date_application INTEGER NOT NULL)");
    for (const auto& track : schema.Tracks()) {
        const auto current = c.QueryInt("SELECT version FROM schema_versions WHERE domaine = ?", {track.domain});
        const auto applied = static_cast<std::size_t>(current.value_or(0));
        if (applied > track.migrations.size()) {
            throw StoreError("La base " + file.string() + " vient d’une version plus récente du serveur (" +
                             track.domain + " " + std::to_string(applied) + ").");
        }
        for (std::size_t i = applied; i < track.migrations.size(); ++i) {
            const auto& m = track.migrations[i];
            c.Exec("BEGIN IMMEDIATE");
            try {
                c.ExecScript(m.sql);
                c.Execute(
                    "INSERT INTO schema_versions (domaine, version, date_application) VALUES (?, ?, unixepoch())"
                    " ON CONFLICT (domaine) DO UPDATE SET version = excluded.version,"
                    " date_application = excluded.date_application",
                    {track.domain, m.version});
                c.Exec("COMMIT");
            } catch (...) {
                c.Exec("ROLLBACK");
                throw;
            }
        }
    }
}

}  // namespace

SqliteStore::UseLock::UseLock(const std::filesystem::path& file, Mode mode) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw StoreError("Ouverture de " + file.string() + " impossible : " + std::strerror(errno));
    if (::flock(fd_, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return;
    const int error = errno;
    ::close(fd_);
    if (error != EWOULDBLOCK) throw StoreError("Verrou de " + file.string() + " impossible : " + std::strerror(error));
    throw StoreError(mode == Mode::Shared
                         ? "La base " + file.string() + " est en cours de restauration."
                         : "La base " + file.string() + " est ouverte par un serveur : arrêtez-le avant de restaurer.");
}

SqliteStore::UseLock::~UseLock() { ::close(fd_); }

SqliteStore::SqliteStore(const SqliteOptions& options, const Schema& schema) : writes_(options.maxBatch) {
    if (options.create) {
        CreateDatabaseFile(options.file);
    } else if (!std::filesystem::exists(options.file)) {
        throw StoreError("Base de données introuvable : " + options.file.string() +
                         " (créez-la avec « norvale-cloud init »).");
    }
    inUse_ = std::make_unique<UseLock>(options.file, UseLock::Mode::Shared);
    writer_ = std::make_unique<SqliteConnection>(options.file, false);
    Migrate(*writer_, schema, options.file);
    for (int i = 0; i < std::max(1, options.readers); ++i) {
        readers_.Add(std::make_unique<SqliteConnection>(options.file, true));
    }
    writerThread_ =
        std::thread([this] { writes_.Serve([this](std::vector<WriteQueue::Job>& batch) { RunBatch(batch); }); });
}

SqliteStore::~SqliteStore() { Close(); }

void SqliteStore::Close() {
    if (!writes_.Close() && !writerThread_.joinable()) return;
    if (writerThread_.joinable()) writerThread_.join();
    if (writer_) {
        try {
            writer_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const StoreError&) {
            // A reader still open elsewhere keeps the journal; it is replayed on the next open.
        }
    }
}

void SqliteStore::Read(const std::function<void(Connection&)>& fn) {
    readers_.InTransaction("BEGIN", fn, [](SqliteConnection&) {});
}

void SqliteStore::Write(WriteWork work, WriteDone done) { writes_.Push(std::move(work), std::move(done)); }

std::size_t SqliteStore::Queued() { return writes_.Queued(); }

void SqliteStore::OnBatch(std::function<void(std::size_t)> observer) { writes_.OnBatch(std::move(observer)); }

void SqliteStore::RunBatch(std::vector<WriteQueue::Job>& batch) {
    std::vector<std::exception_ptr> results(batch.size());
    std::exception_ptr batchFailure;
    std::size_t ran = 0;
    try {
        writer_->Exec("BEGIN IMMEDIATE");
        for (; ran < batch.size(); ++ran) {
            writer_->Exec("SAVEPOINT job");
            try {
                batch[ran].work(*writer_);
                writer_->Exec("RELEASE job");
            } catch (...) {
                results[ran] = std::current_exception();
                // Undoes this job only; if even that fails the whole batch is lost.
                writer_->Exec("ROLLBACK TO job");
                writer_->Exec("RELEASE job");
            }
        }
        writer_->Exec("COMMIT");
    } catch (...) {
        batchFailure = std::current_exception();
        try {
            writer_->Exec("ROLLBACK");
        } catch (const StoreError&) {
            // Nothing more to undo: SQLite already rolled back.
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i].done) continue;
        std::exception_ptr outcome = results[i];
        if (batchFailure && (!outcome || i >= ran)) outcome = batchFailure;
        try {
            batch[i].done(outcome);
        } catch (...) {
            // A completion must not stop the writer; completions report their own failures.
        }
    }
}

namespace {

// A raw handle for the backup API, closed on every path.
struct RawDatabase {
    sqlite3* db = nullptr;
    RawDatabase(const std::filesystem::path& file, int flags) {
        const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string text = "Ouverture de " + file.string() + " impossible : " + sqlite3_errstr(rc);
            sqlite3_close(db);
            db = nullptr;
            throw StoreError(text);
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 10000);
    }
    ~RawDatabase() { sqlite3_close_v2(db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    std::vector<std::pair<std::string, std::int64_t>> Rows(const char* sql) const {
        std::vector<std::pair<std::string, std::int64_t>> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            throw StoreError(std::string("Lecture impossible : ") + sqlite3_errmsg(db));
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(s, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                             sqlite3_column_count(s) > 1 ? sqlite3_column_int64(s, 1) : 0);
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw StoreError(std::string("Lecture impossible : ") + sqlite3_errmsg(db));
        return out;
    }

    void CheckIntegrity(const std::filesystem::path& file) const {
        const auto rows = Rows("PRAGMA integrity_check");
        if (rows.size() != 1 || rows[0].first != "ok") {
            throw StoreError("La base " + file.string() + " est endommagée" +
                             (rows.empty() ? std::string(".") : " : " + rows[0].first));
        }
    }
};

// Copies every page of `from` into `to`, a few at a time, so that a server
// writing to `from` meanwhile is held up only briefly; the copy restarts by
// itself when the source changes under it.
void CopyPages(const RawDatabase& from, const RawDatabase& to) {
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) throw StoreError(std::string("Copie impossible : ") + sqlite3_errmsg(to.db));
    int rc;
    while ((rc = sqlite3_backup_step(backup, 256)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (rc != SQLITE_OK) sqlite3_sleep(20);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        throw StoreError(std::string("Copie interrompue : ") + sqlite3_errstr(rc != SQLITE_DONE ? rc : finished));
    }
}

void SyncFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        throw StoreError("Écriture de " + file.string() + " impossible : " + std::strerror(errno));
    }
    ::close(fd);
}

}  // namespace

void BackUpDatabase(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!std::filesystem::exists(from)) throw StoreError("Base de données introuvable : " + from.string());
    const std::string exists = "Le fichier " + to.string() + " existe déjà.";
    if (std::filesystem::symlink_status(to).type() != std::filesystem::file_type::not_found) throw StoreError(exists);
    // A name of its own, created here and nowhere else: no link planted
    // under a name known in advance can send the copy (password hashes,
    // session digests) elsewhere.
    const std::filesystem::path partial = to.string() + ".partiel-" + Guid::New().Hyphenated();
    const int fd = ::open(partial.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw StoreError("Création de " + partial.string() + " impossible : " + std::strerror(errno));
    ::close(fd);
    try {
        {
            RawDatabase source(from, SQLITE_OPEN_READONLY);
            RawDatabase copy(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
            CopyPages(source, copy);
            // The copy stands alone: one file, no journal beside it.
            copy.Rows("PRAGMA journal_mode = DELETE");
            copy.CheckIntegrity(partial);
        }
        SyncFile(partial);
        // Never over a file or a link that appeared meanwhile.
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) throw StoreError(exists);
            throw StoreError("Écriture de " + to.string() + " impossible : " + std::strerror(errno));
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

void RestoreDatabase(const std::filesystem::path& from, const std::filesystem::path& to, const Schema& schema) {
    if (!std::filesystem::exists(from)) throw StoreError("Copie introuvable : " + from.string());
    RawDatabase source(from, SQLITE_OPEN_READONLY);
    source.CheckIntegrity(from);
    std::vector<std::pair<std::string, std::int64_t>> versions;
    try {
        versions = source.Rows("SELECT domaine, version FROM schema_versions");
    } catch (const StoreError&) {
        throw StoreError("Le fichier " + from.string() + " n’est pas une base Norvale.");
    }
    for (const auto& [domain, version] : versions) {
        for (const auto& track : schema.Tracks()) {
            if (track.domain == domain && static_cast<std::size_t>(version) > track.migrations.size()) {
                throw StoreError("La copie " + from.string() + " vient d’une version plus récente du serveur (" +
                                 domain + " " + std::to_string(version) + ").");
            }
        }
    }
    CreateDatabaseFile(to);
    const SqliteStore::UseLock alone(to, SqliteStore::UseLock::Mode::Exclusive);
    {
        RawDatabase target(to, SQLITE_OPEN_READWRITE);
        CopyPages(source, target);
        target.Rows("PRAGMA journal_mode = WAL");
        target.Rows("PRAGMA wal_checkpoint(TRUNCATE)");
        target.CheckIntegrity(to);
    }
    SyncFile(to);
}

}  // namespace norvale::server::store
