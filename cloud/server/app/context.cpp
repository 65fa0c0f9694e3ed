#include "cloud/server/app/context.h"

#include <iostream>
#include <memory>

namespace norvale::server {

void Context::Commit(const http::Reply& reply, std::function<http::Json(store::Connection&)> work) const {
    CommitResponse(reply,
                   [work = std::move(work)](store::Connection& c) { return http::Response::Json(200, work(c)); });
}

void Context::CommitResponse(const http::Reply& reply, std::function<http::Response(store::Connection&)> work) const {
    auto result = std::make_shared<http::Response>();
    store.Write([result, work = std::move(work)](store::Connection& c) { *result = work(c); },
                [reply, result](const std::exception_ptr& failure) {
                    if (!failure) {
                        reply(std::move(*result));
                        return;
                    }
                    try {
                        std::rethrow_exception(failure);
                    } catch (const store::ConstraintError& e) {
                        std::cerr << "norvale-cloud: contrainte : " << e.what() << std::endl;
                        reply(http::Response::Error(409, "Conflit avec une donnée existante. Actualisez."));
                    } catch (const store::StoreError& e) {
                        std::cerr << "norvale-cloud: stockage : " << e.what() << std::endl;
                        reply(http::Response::Error(503, "Enregistrement impossible pour le moment. Réessayez."));
                    } catch (...) {
                        reply.Fail(std::current_exception());
                    }
                });
}

}  // namespace norvale::server
