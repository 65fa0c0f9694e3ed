/*
 * Turns a route's work into a store write and sends the HTTP answer from the write's completion
 * callback, so the calling route returns before its client is answered. The commit methods differ
 * in whether the write has an ordering key, whether the work builds JSON or a full response, and
 * whether a Discord message follows. A failed write goes through one shared mapping from exception
 * to answer. Password work takes another path, through the hashing pool, and has to send its own
 * reply on success.
 */
#include "cloud/server/app/context.h"

#include <iostream>
#include <memory>
#include <optional>

#include "cloud/server/notify/discord_queue.h"

namespace norvale::server {

namespace {

// The answer to a write that did not commit: the work's refusal, a broken
// database rule, or the storage itself.
void ReplyFailure(const http::Reply& reply, const std::exception_ptr& failure) {
    // Rethrowing is how the stored exception gets its type back. Handlers are tried from top to
    // bottom, so a broken constraint is tested for 409 before the storage case gives 503.
    try {
        std::rethrow_exception(failure);
    } catch (const store::ConstraintError& e) {
        std::cerr << "norvale-cloud: contrainte : " << e.what() << std::endl;
        reply(http::Response::Error(409, "Conflit avec une donnée existante. Actualisez."));
    } catch (const store::StoreError& e) {
        std::cerr << "norvale-cloud: stockage : " << e.what() << std::endl;
        reply(http::Response::Error(503, "Enregistrement impossible pour le moment. Réessayez."));
    } catch (...) {
        // Whatever is not a storage exception, such as a refusal thrown by the work, is passed on
        // with its type intact.
        reply.Fail(std::current_exception());
    }
}

// Queues work as one write, in the order of its key when it has one, and
// answers its response once the write is durable, or its failure.
void CommitWrite(store::Store& store, std::optional<std::uint64_t> key, const http::Reply& reply,
                 std::function<http::Response(store::Connection&)> work) {
    // Shared by both callbacks, which run after this function has returned: the work fills it, the
    // completion reads it.
    auto result = std::make_shared<http::Response>();
    store::WriteWork write = [result, work = std::move(work)](store::Connection& c) { *result = work(c); };
    store::WriteDone done = [reply, result](const std::exception_ptr& failure) {
        if (failure) {
            ReplyFailure(reply, failure);
            return;
        }
        reply(std::move(*result));
    };
    // Tests presence, not value: a key of 0 still takes the ordered path.
    if (key) {
        store.WriteInOrderOf(*key, std::move(write), std::move(done));
    } else {
        store.Write(std::move(write), std::move(done));
    }
}

std::function<http::Response(store::Connection&)> JsonAnswer(std::function<http::Json(store::Connection&)> work) {
    return [work = std::move(work)](store::Connection& c) { return http::Response::Json(200, work(c)); };
}

}  // namespace

void Context::Commit(const http::Reply& reply, std::function<http::Json(store::Connection&)> work) const {
    CommitWrite(store, std::nullopt, reply, JsonAnswer(std::move(work)));
}

void Context::CommitInOrderOf(std::int64_t accountId, const http::Reply& reply,
                              std::function<http::Json(store::Connection&)> work) const {
    // The conversion keeps distinct accounts on distinct keys, even for a negative id: -1 becomes
    // 2^64 - 1.
    CommitWrite(store, static_cast<std::uint64_t>(accountId), reply, JsonAnswer(std::move(work)));
}

// The response's status does not decide the outcome: work that returns an error page still counts
// as successful. Only a thrown exception leads to the failure answer.
void Context::CommitResponse(const http::Reply& reply, std::function<http::Response(store::Connection&)> work) const {
    CommitWrite(store, std::nullopt, reply, std::move(work));
}

void Context::CommitAnnounced(const http::Reply& reply, std::function<Announced(store::Connection&)> work) const {
    struct Result {
        Announced announced;
        std::int64_t queued = 0;  // the message's row, 0 when none
    };
    auto result = std::make_shared<Result>();
    const bool configured = discord.Configured();
    // Runs on the writer's thread: the message becomes a row of the same
    // transaction, held by this instance, and is only handed over once
    // committed, so no write ever waits for Discord.
    store.Write(
        [this, result, configured, work = std::move(work)](store::Connection& c) {
            result->announced = work(c);
            // Without a configured Discord no row is written and queued stays 0, which later skips
            // the delivery record.
            if (configured && result->announced.discord) {
                result->queued = notify::QueueDiscord(c, *result->announced.discord, Now());
            }
        },
        [this, reply, result](const std::exception_ptr& failure) {
            if (failure) {
                ReplyFailure(reply, failure);
                return;
            }
            auto& a = result->announced;
            if (!a.discord) {
                reply(http::Response::Json(200, a.answer));
                return;
            }
            // The callback keeps this, so the context must outlive any post still pending.
            discord.Post(std::move(*a.discord), [this, reply, answer = std::move(a.answer),
                                                 id = result->queued](notify::Delivery delivery) mutable {
                if (id != 0 && delivery != notify::Delivery::NotConfigured) {
                    notify::RecordDelivery(store, clock, id, delivery);
                }
                // Every delivery outcome ends in a 200, since the write is already committed.
                answer["notification_discord"] = std::string(notify::DeliveryWords(delivery));
                reply(http::Response::Json(200, answer));
            });
        });
}

void Context::Hashing(const http::Reply& reply, std::function<void()> work) const {
    const bool queued = hashing.Offer([reply, work = std::move(work)] {
        // Exceptions are caught inside the pool's job, because the route that offered it may have
        // returned.
        try {
            work();
        } catch (...) {
            reply.Fail(std::current_exception());
        }
    });
    if (!queued) {
        auto busy = http::Response::Error(503, "Trop de connexions en cours. Réessayez dans quelques instants.");
        busy.headers.emplace_back("Retry-After", "2");
        reply(std::move(busy));
    }
}

void Context::Announce(const http::Reply& reply, http::Json answer, std::optional<std::string> message) const {
    if (!message) {
        reply(http::Response::Json(200, answer));
        return;
    }
    // With no delivery to track, the write is skipped and the notifier's callback supplies the
    // wording directly.
    if (!discord.Configured()) {
        discord.Post(std::move(*message), [reply, answer = std::move(answer)](notify::Delivery delivery) mutable {
            answer["notification_discord"] = std::string(notify::DeliveryWords(delivery));
            reply(http::Response::Json(200, answer));
        });
        return;
    }
    // The work touches no table itself; the only row is the message that CommitAnnounced queues.
    CommitAnnounced(reply, [answer = std::move(answer), message = std::move(message)](store::Connection&) {
        return Announced{answer, message};
    });
}

}  // namespace norvale::server
