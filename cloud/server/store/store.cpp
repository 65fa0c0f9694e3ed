/*
 * Builds single-value queries on Query's row callback, and a blocking write on Write's completion
 * callback through a promise and future.
 */
#include "cloud/server/store/store.h"

#include <future>

namespace norvale::server::store {

std::optional<std::int64_t> Connection::QueryInt(std::string_view sql, std::initializer_list<Param> params) {
    std::optional<std::int64_t> out;
    Query(sql, params, [&](const Row& row) {
        // NULLs are skipped and rows after the first value ignored: NULL, 7, 9 gives 7.
        if (!out && !row.IsNull(0)) out = row.Int(0);
    });
    return out;
}

std::optional<std::string> Connection::QueryText(std::string_view sql, std::initializer_list<Param> params) {
    std::optional<std::string> out;
    Query(sql, params, [&](const Row& row) {
        if (!out && !row.IsNull(0)) out = row.Text(0);
    });
    return out;
}

int Store::SchemaVersion(std::string_view domain) {
    int version = 0;
    Read([&](Connection& c) {
        version =
            static_cast<int>(c.QueryInt("SELECT version FROM schema_versions WHERE domaine = ?", {domain}).value_or(0));
    });
    return version;
}

void Store::WriteAndWait(WriteWork work) {
    std::promise<void> finished;
    auto future = finished.get_future();
    Write(std::move(work), [&finished](const std::exception_ptr& failure) {
        if (failure) {
            finished.set_exception(failure);
        } else {
            finished.set_value();
        }
    });
    // Blocks until the callback has run, which also keeps `finished` alive for its reference
    // capture. Calling this from a work would make the writer wait for itself.
    future.get();
}

}  // namespace norvale::server::store
