#include "cloud/server/ops/health_routes.h"

namespace norvale::server::ops {

void AddHealthSchema(store::Schema& schema) {
    schema.Add("exploitation", {{1, R"sql(
CREATE TABLE sonde_ecriture (
  id INTEGER PRIMARY KEY,
  date_sonde INTEGER NOT NULL,
  charge BLOB NOT NULL
);
)sql"}});
}

void RegisterHealthRoutes(http::Router& router, Context& ctx) {
    router.Get("/healthz", http::Sync([](const http::Request&) { return http::Json{{"etat", "en service"}}; }));
    router.Get("/readyz", [&ctx](const http::Request&, const http::Reply& reply) {
        // A probe that needs a fresh page, then gives it back: a database
        // that cannot grow (a full disk) or cannot be locked fails it, as it
        // would fail the next real write.
        ctx.Commit(reply, [&ctx](store::Connection& c) {
            c.Execute("INSERT INTO sonde_ecriture (date_sonde, charge) VALUES (?, zeroblob(8192))", {ctx.Now()});
            c.Execute("DELETE FROM sonde_ecriture");
            return http::Json{{"etat", "prêt"}};
        });
    });
}

}  // namespace norvale::server::ops
