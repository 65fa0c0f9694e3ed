#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvale::client {

// What a task off the GUI thread produced: its value or what it threw.
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

// Which pool a Cloud exchange runs on. Reads pile up behind slow answers for
// pages already left (a superseded read runs to its end); the user's actions
// (sign-in, verification, writes, sign-outs) never queue behind them.
enum class CloudLane {
    Read,    // page loads and refreshes, the pages' own reads: a few threads
    Action,  // one thread, so the actions reach the Cloud in the order made
};

QThreadPool& CloudPool(CloudLane lane);

// Once the window is gone: waits for every exchange still running on either
// pool (each is bounded by the transport's time-outs), so none outlives the
// process's static objects.
void WaitForCloudWork();

// Runs work on the lane's pool and hands its outcome to done on the GUI
// thread, through the event loop. When context is destroyed first, done is
// dropped (the work still runs to its end with what it captured).
template <typename T>
void RunThenCallback(QObject* context, std::function<T()> work, std::function<void(TaskOutcome<T>)> done,
                     CloudLane lane = CloudLane::Read) {
    using Shared = std::shared_ptr<TaskOutcome<T>>;
    auto* watcher = new QFutureWatcher<Shared>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        Shared outcome = watcher->result();
        watcher->deleteLater();
        done(std::move(*outcome));
    });
    watcher->setFuture(QtConcurrent::run(&CloudPool(lane), [work = std::move(work)]() -> Shared {
        auto outcome = std::make_shared<TaskOutcome<T>>();
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        return outcome;
    }));
}

}  // namespace norvale::client
