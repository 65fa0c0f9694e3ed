#pragma once

#include <memory>
#include <string>

#include "cloud/server/store/postgres/postgres_connection.h"
#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"

namespace norvale::server::store {

// The store a database address names: a `postgresql://` (or `postgres://`)
// URL opens PostgreSQL, anything else is the path of a SQLite file (created,
// mode 0600, when `create` and missing; PostgreSQL databases are created by
// their administrator). Applies the schema's pending migrations. Throws
// StoreError with a French text. `limits` bound the waits on PostgreSQL.
std::unique_ptr<Store> OpenStore(const std::string& database, bool create, int readers, const Schema& schema,
                                 const DatabaseLimits& limits = {});

}  // namespace norvale::server::store
