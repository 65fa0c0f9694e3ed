/*
 * Runs the store's SQL over one libpq connection, in non-blocking mode once connected. Exec sends
 * plain command strings and Run sends a prepared statement in a pipeline; both first read an
 * answer left over from SendWithoutWaiting, and both carry the deferred commands along. An error
 * the server reports is thrown once the answers are read, which keeps the connection in step. A
 * timeout or a broken exchange drops the connection instead, with its prepared statements and
 * deferred commands, until ReconnectIfBroken opens another.
 */
#include "cloud/server/store/postgres/postgres_connection.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace norvale::server::store {

namespace {

// Type identifiers of the server's catalogue (pg_type), stable across versions.
constexpr Oid kInt8 = 20;
constexpr Oid kFloat8 = 701;

// A message reaches the log: one line, bounded, whatever the server or a
// hostile row put in it.
constexpr std::size_t kMessageLimit = 300;

// Keep-alive probes after 30 s of silence, every 10 s, three of them: a peer
// gone without a word is noticed in about a minute.
constexpr const char* kKeepalivesIdle = "30";
constexpr const char* kKeepalivesInterval = "10";
constexpr const char* kKeepalivesCount = "3";

std::string OneLine(std::string text) {
    for (char& ch : text) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() > kMessageLimit) {
        // The cut moves back while it would fall on a UTF-8 continuation byte: with a two-byte
        // character at 299 and 300, the text ends at 299.
        std::size_t cut = kMessageLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;  // not inside a character
        text.resize(cut);
        text += "…";
    }
    return text;
}

// The primary message only: with the terse verbosity the connection is set
// to, neither the detail (which may quote a row) nor the query's text.
std::string Message(const PGresult* r, const PGconn* conn) {
    // A result carries its own error; without one the connection's last error is used, so this
    // must run before the connection is closed.
    if (r) {
        if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return OneLine(primary);
        return OneLine(PQresultErrorMessage(r));
    }
    return OneLine(conn ? PQerrorMessage(conn) : "connexion fermée");
}

bool Succeeded(const PGresult* r) {
    if (!r) return false;
    const auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Sorts errors by SQLSTATE: class 23 is a broken constraint, 40001 a serialization failure and
// 40P01 a deadlock, the last two worth another try. Without a result there is no code, and the
// error is a plain StoreError.
[[noreturn]] void Fail(const PGresult* r, const PGconn* conn, std::string_view what) {
    const std::string text = std::string(what) + " : " + Message(r, conn);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state ? state : "";
    if (code.substr(0, 2) == "23") throw ConstraintError(text);
    if (code == "40001" || code == "40P01") throw RetryableError(text);
    throw StoreError(text);
}

// The statement with its `?` placeholders numbered `$1`, `$2`… Quoted text,
// quoted names and comments are copied as they are.
std::string NumberPlaceholders(std::string_view sql) {
    // For example, a = ? AND b = '?' becomes a = $1 AND b = '?'. Doubled quotes need no case of
    // their own: 'it''s' is copied as two quoted pieces side by side.
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char ch = sql[i];
        if (ch == '\'' || ch == '"') {
            const std::size_t end = sql.find(ch, i + 1);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            // The loop's own step then lands just after the piece; an unclosed quote copies the
            // rest of the text.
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

// Borrows the result without owning it, so a row must not be kept after RunQuery's callback
// returns.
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
        // The whole text must parse as an integer. Otherwise it is read as a real and cut toward
        // zero: 12.7 gives 12, and a NULL, which libpq returns as an empty text, gives 0.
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

// The password of an address, wherever it was written, so that no message
// built from libpq's text repeats it.
std::string Redacted(std::string text, const std::string& url) {
    // Two places are searched: between the first colon and the last @ of the authority, and after
    // each password= up to the next &. In user:pw@host that finds pw; host:5432 has no @ and gives
    // nothing.
    std::vector<std::string> secrets;
    const auto scheme = url.find("://");
    if (scheme != std::string::npos) {
        const std::string authority = url.substr(scheme + 3, url.find_first_of("/?", scheme + 3) - scheme - 3);
        const auto at = authority.rfind('@');
        const auto colon = authority.find(':');
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            secrets.push_back(authority.substr(colon + 1, at - colon - 1));
        }
    }
    for (std::size_t at = url.find("password="); at != std::string::npos; at = url.find("password=", at + 1)) {
        const auto start = at + 9;
        secrets.push_back(url.substr(start, url.find('&', start) - start));
    }
    for (const auto& secret : secrets) {
        // An empty secret would match everywhere and the loop below would never end.
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "***");
            // Steps over the mask, or a secret of a single * would be found in it again and again.
            at += 3;
        }
    }
    return text;
}

// This machine: a Unix socket (a path, or the default when no host is
// given) or a loopback address. Nothing leaves it, so the transport need
// not be encrypted.
bool IsThisMachine(std::string_view host) {
    if (host.empty() || host.front() == '/' || host.front() == '@' || host == "localhost") return true;
    const std::string text(host);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return bytes[0] == 127;
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        // An IPv4 address mapped into IPv6 follows the IPv4 rule: its thirteenth byte is the first
        // of the four.
        return bytes == kLoopback || (std::equal(kMapped.begin(), kMapped.end(), bytes.begin()) && bytes[12] == 127);
    }
    // Names other than localhost are not resolved: they count as another machine.
    return false;
}

// Empty entries are kept, so an empty list gives one empty host, which IsThisMachine takes as
// local; a,,b gives three entries.
std::vector<std::string> SplitHosts(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        out.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

std::string EnvironmentOr(const std::optional<std::string>& given, const char* variable) {
    if (given && !given->empty()) return *given;
    const char* value = std::getenv(variable);
    return value ? value : "";
}

}  // namespace

// Parses the address only to learn where it leads, then passes it on whole, as the last entry.
// Throws StoreError when the address cannot be parsed, or when it leads to another machine with an
// sslmode other than verify-full.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const std::string& url,
                                                                    const DatabaseLimits& limits) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &error);
    if (!parsed) {
        std::string text = error ? OneLine(error) : "mémoire insuffisante";
        PQfreemem(error);
        throw StoreError("Adresse PostgreSQL illisible : " + Redacted(text, url));
    }
    std::optional<std::string> host, hostaddr, sslmode;
    for (const PQconninfoOption* o = parsed; o->keyword; ++o) {
        // Only what the address itself gives has a value here; the environment is looked up below.
        if (!o->val) continue;
        const std::string_view keyword = o->keyword;
        if (keyword == "host") host = o->val;
        if (keyword == "hostaddr") hostaddr = o->val;
        if (keyword == "sslmode") sslmode = o->val;
    }
    PQconninfoFree(parsed);

    // libpq connects to hostaddr when given, host naming it for the certificate.
    const std::string addresses = EnvironmentOr(hostaddr, "PGHOSTADDR");
    const std::string targets = addresses.empty() ? EnvironmentOr(host, "PGHOST") : addresses;
    std::string elsewhere;
    for (const auto& target : SplitHosts(targets)) {
        // One distant host in the list is enough to require TLS, since libpq may end up connected
        // to that one.
        if (!IsThisMachine(target)) elsewhere = target;
    }

    // To libpq a zero would mean waiting without limit, so at least two seconds are asked.
    const auto seconds = std::to_string(std::max<long long>(2, limits.timeout.count()));
    std::vector<std::pair<std::string, std::string>> out{
        {"connect_timeout", seconds},
        {"keepalives", "1"},
        {"keepalives_idle", kKeepalivesIdle},
        {"keepalives_interval", kKeepalivesInterval},
        {"keepalives_count", kKeepalivesCount},
        // Data sent and not acknowledged this long: the peer is gone.
        {"tcp_user_timeout", std::to_string(limits.timeout.count() * 1000)},
    };
    if (!elsewhere.empty()) {
        // Password and session digests cross the network: only to the
        // server the certificate names, over TLS.
        const std::string mode = EnvironmentOr(sslmode, "PGSSLMODE");
        if (!mode.empty() && mode != "verify-full") {
            throw StoreError("PostgreSQL sur " + OneLine(elsewhere) +
                             " : hors de cette machine, sslmode=verify-full est exigé (et non " + OneLine(mode) + ").");
        }
        // Needed when no mode is given: libpq's default, prefer, accepts a connection without TLS.
        out.emplace_back("sslmode", "verify-full");
    }
    out.emplace_back("dbname", url);
    return out;
}

void PostgresConnection::ResultDeleter::operator()(pg_result* r) const { PQclear(r); }

PostgresConnection::PostgresConnection(std::string url, DatabaseLimits limits) : url_(std::move(url)), limits_(limits) {
    Connect();
}

PostgresConnection::~PostgresConnection() { Drop(); }

void PostgresConnection::Connect() {
    const auto keywords = ConnectionKeywords(url_, limits_);
    // These arrays point into the keywords, which must outlive the call; libpq finds their end by
    // the null entries.
    std::vector<const char*> names, values;
    for (const auto& [name, value] : keywords) {
        names.push_back(name.c_str());
        values.push_back(value.c_str());
    }
    names.push_back(nullptr);
    values.push_back(nullptr);
    // Later keywords win: the address's own parameters override the defaults.
    conn_ = PQconnectdbParams(names.data(), values.data(), 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // Read before Drop, which frees the connection and its message with it. libpq returns an
        // object even when connecting fails, and that object has to be closed too.
        const std::string text = Redacted(Message(nullptr, conn_), url_);
        Drop();
        throw StoreError("Connexion à PostgreSQL impossible : " + text);
    }
    PQsetErrorVerbosity(conn_, PQERRORS_TERSE);
    // The server's notices would go straight to standard error, whole and
    // unbounded; what matters reaches the log through the errors instead.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // From here sends return without blocking, and Flush and Wait can apply the deadline.
    if (PQsetnonblocking(conn_, 1) != 0) Lost("Connexion à PostgreSQL");
    Exec(
        "SET client_min_messages = warning; SET statement_timeout = " + std::to_string(limits_.timeout.count() * 1000) +
        "; SET lock_timeout = " + std::to_string(limits_.lockTimeout.count() * 1000));
}

// Forgets what belonged to the session: prepared statements live in the server's session, and a
// new connection has no answer pending. Can be called again when already closed.
void PostgresConnection::Drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    statements_.clear();
    deferred_.clear();
    unanswered_ = false;
}

void PostgresConnection::Lost(std::string_view what) {
    // The message belongs to the connection, so it is copied before Drop frees it.
    const std::string text = Message(nullptr, conn_);
    Drop();
    throw StoreError(std::string(what) + " : connexion à PostgreSQL perdue (" + text + ").");
}

void PostgresConnection::ReconnectIfBroken() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return;
    Drop();
    Connect();
}

// One second more than the server's own statement_timeout, so the server's error normally comes
// first and the connection survives: with 5 s, the client gives up at 6.
PostgresConnection::Deadline PostgresConnection::NextDeadline() const {
    if (patient_) return Deadline::max();
    return std::chrono::steady_clock::now() + limits_.timeout + std::chrono::seconds(1);
}

void PostgresConnection::Wait(short events, Deadline deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // The exchange may be half done: the connection cannot be trusted
            // to be in step any more, and is dropped.
            Drop();
            throw StoreError("PostgreSQL n’a pas répondu en " + std::to_string(limits_.timeout.count() + 1) +
                             " s : connexion abandonnée.");
        }
        // Rounded up, or a remainder under a millisecond would become a poll of 0 and spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{PQsocket(conn_), events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // An error on the socket also counts as ready; the caller's next libpq call finds it.
        if (rc > 0) return;
        if (rc < 0 && errno != EINTR) Lost("Attente");
    }
}

void PostgresConnection::Flush(Deadline deadline) {
    for (;;) {
        const int rc = PQflush(conn_);
        if (rc == 0) return;
        if (rc < 0) Lost("Envoi");
        Wait(POLLIN | POLLOUT, deadline);
        // The server may be waiting for us to read before it reads again.
        if (PQconsumeInput(conn_) == 0) Lost("Envoi");
    }
}

// Waits until PQgetResult can no longer block. A null result marks the end of one command's
// answers, so callers read on until they get it.
PostgresConnection::Result PostgresConnection::Next(Deadline deadline) {
    while (PQisBusy(conn_) != 0) {
        Wait(POLLIN, deadline);
        if (PQconsumeInput(conn_) == 0) Lost("Lecture");
    }
    return Result(PQgetResult(conn_));
}

// libpq refuses a new command while an answer is pending, so Exec, Run and SendWithoutWaiting call
// this before they send.
void PostgresConnection::Drain(Deadline deadline) {
    if (!unanswered_) return;
    // Whatever that answer says, the transaction it ended is over.
    while (Next(deadline)) {
    }
    unanswered_ = false;
}

// Sends nothing: the next Exec or Run puts the command ahead of its own. It must be a single
// statement, because Exec counts one answer for each and the extended protocol used by Run takes
// no more.
void PostgresConnection::Defer(std::string_view sql) { deferred_.emplace_back(sql); }

// True when there were commands still queued, which the server therefore never received.
bool PostgresConnection::DropDeferred() {
    const bool any = !deferred_.empty();
    deferred_.clear();
    return any;
}

bool PostgresConnection::InFailedTransaction() const { return conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR; }

bool PostgresConnection::TakeDeferredFailure() { return std::exchange(deferredFailed_, false); }

// The client's deadline is lifted first, so the command itself is sent without one. SET LOCAL
// lasts until the transaction ends and has to run inside one; a deferred command that opens it
// goes out ahead in the same string.
void PostgresConnection::BePatient() {
    patient_ = true;
    Exec("SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0");
}

// Returns the tag of the last statement that succeeded. The tag tells more than success does:
// COMMIT in a failed transaction succeeds with the tag ROLLBACK.
std::string PostgresConnection::Exec(std::string_view sql) {
    if (!conn_) throw StoreError("Connexion à PostgreSQL fermée.");
    const auto deadline = NextDeadline();
    Drain(deadline);
    std::string text;
    // Counted before the list is cleared: with one deferred command, answer 0 is its own and
    // answer 1 belongs to the caller's SQL.
    const std::size_t deferred = deferred_.size();
    for (const auto& d : deferred_) text += d + "; ";
    deferred_.clear();
    text += sql;
    if (PQsendQuery(conn_, text.c_str()) == 0) Lost("Écriture");
    Flush(deadline);
    // One answer per statement until the first failure, which ends the string.
    std::exception_ptr failure;
    std::size_t index = 0;
    std::string tag;
    while (Result r = Next(deadline)) {
        if (failure) continue;
        if (!Succeeded(r.get())) {
            if (index < deferred) deferredFailed_ = true;
            try {
                Fail(r.get(), conn_, "Écriture");
            } catch (const StoreError&) {
                failure = std::current_exception();  // thrown once every answer is read
            }
            continue;
        }
        tag = PQcmdStatus(r.get());
        ++index;
    }
    if (failure) std::rethrow_exception(failure);
    return tag;
}

// Leaves the deferred commands where they are and returns before the answer; the flag makes the
// next exchange read it first. On a closed connection it does nothing and throws nothing.
void PostgresConnection::SendWithoutWaiting(std::string_view sql) {
    if (!conn_) return;
    const auto deadline = NextDeadline();
    Drain(deadline);
    if (PQsendQuery(conn_, std::string(sql).c_str()) == 0) Lost("Écriture");
    Flush(deadline);
    unanswered_ = true;
}

// The whole result is in memory before the first row is handed over, so the exchange is finished
// while the callbacks run.
void PostgresConnection::RunQuery(std::string_view sql, std::span<const Param> params, const RowCallback& onRow) {
    const Result r = Run(sql, params, "Lecture");
    const int rows = PQntuples(r.get());
    for (int i = 0; i < rows; ++i) onRow(ResultRow(r.get(), i));
}

std::int64_t PostgresConnection::RunExecute(std::string_view sql, std::span<const Param> params) {
    const Result r = Run(sql, params, "Écriture");
    const char* count = PQcmdTuples(r.get());
    // libpq gives an empty text for commands that have no row count, such as CREATE TABLE; that
    // reads as 0.
    return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

// One pipeline: the deferred commands, the statement's preparation the first
// time it is seen (once per statement and parameter types: an integer, a real
// and a text take the types the server infers from their places), and the
// statement itself. The first failure aborts the rest of the pipeline.
PostgresConnection::Result PostgresConnection::Run(std::string_view sql, std::span<const Param> params,
                                                   std::string_view what) {
    // Zero refuses the statement, a positive count is used up by one, and a negative one sets no
    // limit.
    if (allowed_ == 0) throw std::logic_error("Lecture d’une seule requête : une deuxième est refusée.");
    if (allowed_ > 0) --allowed_;
    if (!conn_) throw StoreError("Connexion à PostgreSQL fermée.");
    const auto deadline = NextDeadline();
    Drain(deadline);

    std::string key(sql);
    std::vector<Oid> types;
    types.reserve(params.size());
    // Parameter types are fixed at preparation, so they are part of the key: the same text with an
    // integer, then with a real, is prepared twice. A text and a NULL share the letter t; an
    // integer followed by a NULL gives it.
    key += '\x1f';
    for (const auto& p : params) {
        const auto& v = p.value();
        const Oid type = std::holds_alternative<std::int64_t>(v) ? kInt8
                         : std::holds_alternative<double>(v)     ? kFloat8
                                                                 : Oid{0};
        types.push_back(type);
        key += type == kInt8 ? 'i' : type == kFloat8 ? 'r' : 't';
    }
    // Sized once and not grown: the values point into these strings, and moving a short string
    // would move its characters.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& v = params[i].value();
        if (const auto* n = std::get_if<std::int64_t>(&v)) {
            texts[i] = std::to_string(*n);
        } else if (const auto* d = std::get_if<double>(&v)) {
            std::array<char, 32> buffer{};
            // 17 significant digits are enough to get the same double back.
            std::snprintf(buffer.data(), buffer.size(), "%.17g", *d);
            texts[i] = buffer.data();
        } else if (const auto* t = std::get_if<std::string>(&v)) {
            texts[i] = *t;
        } else {
            continue;  // NULL
        }
        values[i] = texts[i].c_str();
    }

    const auto known = statements_.find(key);
    const bool prepare = known == statements_.end();
    // Each attempt takes a new number: a statement prepared just before a later step failed keeps
    // its name on the server, and a second one must not collide with it.
    const std::string name = prepare ? "n" + std::to_string(++lastStatement_) : known->second;
    const std::vector<std::string> deferred = std::exchange(deferred_, {});

    if (PQenterPipelineMode(conn_) == 0) Lost(what);
    for (const auto& d : deferred) {
        if (PQsendQueryParams(conn_, d.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) Lost(what);
    }
    if (prepare) {
        const std::string text = NumberPlaceholders(sql);
        if (PQsendPrepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()),
                          types.empty() ? nullptr : types.data()) == 0 ||
            PQsendDescribePrepared(conn_, name.c_str()) == 0) {
            Lost(what);
        }
    }
    if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(params.size()),
                            values.empty() ? nullptr : values.data(), nullptr, nullptr, 0) == 0 ||
        PQpipelineSync(conn_) == 0) {
        Lost(what);
    }
    Flush(deadline);

    // Every answer is read, up to the pipeline's end, before anything is thrown.
    std::exception_ptr failure;
    Result last;
    // Preparation takes two steps, prepare and describe. With one deferred command and a new
    // statement there are four: 0 the deferred one, 1 prepare, 2 describe, 3 the statement.
    const std::size_t steps = deferred.size() + (prepare ? 2 : 0) + 1;
    for (std::size_t step = 0; step < steps; ++step) {
        // Each step's answers end with a null, which has to be read before the next step's can be.
        Result r = Next(deadline);
        while (Next(deadline)) {
        }
        // The steps after a failed one come back as aborted; the first error is the one kept.
        if (failure || (r && PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED)) continue;
        if (!Succeeded(r.get())) {
            const bool ofDeferred = step < deferred.size();
            if (ofDeferred) deferredFailed_ = true;
            try {
                Fail(r.get(), conn_, ofDeferred ? "Transaction" : what);
            } catch (const StoreError&) {
                failure = std::current_exception();
            }
            continue;
        }
        const bool describe = prepare && step == deferred.size() + 1;
        // Checked here so that the error names the statement and the wrong count; the server's own
        // failure at the next step is then passed over.
        if (describe && static_cast<std::size_t>(PQnparams(r.get())) != params.size()) {
            failure = std::make_exception_ptr(
                StoreError("Nombre de paramètres incorrect pour : " + OneLine(std::string(sql))));
        }
        last = std::move(r);
    }
    const Result sync = Next(deadline);
    // The sync mark must come next, with nothing left after it. Otherwise the two sides are out of
    // step and the connection is dropped, even when an earlier failure was waiting to be thrown.
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) == 0) {
        Lost(what);
    }
    if (failure) std::rethrow_exception(failure);
    // Recorded only after the whole pipeline succeeded, so a name found in the map exists on the
    // server.
    if (prepare) statements_.emplace(std::move(key), name);
    return last;
}

}  // namespace norvale::server::store
