#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvale::server::store {

// One step of a domain's schema, in both dialects: types, keys and collations
// differ too much between the engines for one text. Versions of a domain start at 1 and grow by
// one; a step, once released, is never edited: a change is a new step.
struct Migration {
    int version;
    std::string_view sql;       // one or more statements, SQLite
    std::string_view postgres;  // the same step for PostgreSQL
};

// The schema in code: one ordered track of migrations per domain ("accounts",
// "fleet", ...), applied in the order the domains were added, so a domain may
// refer to the tables of the domains added before it. Each track keeps its own
// version number in the database.
class Schema {
public:
    struct Track {
        std::string domain;
        std::vector<Migration> migrations;
    };

    // Throws std::logic_error for a domain added twice or versions not 1, 2, 3…
    Schema& Add(std::string domain, std::vector<Migration> migrations);
    const std::vector<Track>& Tracks() const { return tracks_; }

private:
    std::vector<Track> tracks_;
};

}  // namespace norvale::server::store
