/*
 * Ties a thread to a promise and future, so the host can poll for the body's end and then collect
 * any exception it threw.
 */
#include "engine/engine_thread.h"

namespace norvale::engine {

EngineThread::EngineThread(std::function<void()> body) {
    std::promise<void> promise;
    done_ = promise.get_future();
    thread_ = std::thread([body = std::move(body), promise = std::move(promise)]() mutable {
        try {
            body();
            promise.set_value();
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
}

EngineThread::~EngineThread() {
    if (thread_.joinable()) thread_.join();
}

bool EngineThread::Wait(std::chrono::milliseconds timeout) {
    return done_.valid() && done_.wait_for(timeout) == std::future_status::ready;
}

void EngineThread::Collect() {
    if (thread_.joinable()) thread_.join();
    // get() leaves the future invalid, so a second Collect does nothing and Wait returns false
    // from then on.
    if (done_.valid()) done_.get();
}

}  // namespace norvale::engine
