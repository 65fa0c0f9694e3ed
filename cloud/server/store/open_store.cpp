/*
 * Picks the kind of store from the form of the address and hands it to the caller, who owns it;
 * the create flag reaches SQLite alone and the limits PostgreSQL alone, each being ignored for the
 * other.
 */
#include "cloud/server/store/open_store.h"

#include "cloud/server/store/postgres/postgres_store.h"
#include "cloud/server/store/sqlite/sqlite_store.h"

namespace norvale::server::store {

std::unique_ptr<Store> OpenStore(const std::string& database, bool create, int readers, const Schema& schema,
                                 const DatabaseLimits& limits) {
    if (IsPostgresUrl(database)) {
        PostgresOptions options;
        options.url = database;
        options.readers = readers;
        options.limits = limits;
        return std::make_unique<PostgresStore>(options, schema);
    }
    SqliteOptions options;
    options.file = database;
    options.create = create;
    options.readers = readers;
    return std::make_unique<SqliteStore>(options, schema);
}

}  // namespace norvale::server::store
