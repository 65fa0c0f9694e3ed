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

// The pool of the window's Cloud exchanges: a few threads of its own, so a
// slow read never queues the next page's read behind it.
QThreadPool& CloudPool();

// Runs work on the Cloud pool and hands its outcome to done on the GUI
// thread, through the event loop. When context is destroyed first, done is
// dropped (the work still runs to its end with what it captured).
template <typename T>
void RunThenCallback(QObject* context, std::function<T()> work, std::function<void(TaskOutcome<T>)> done) {
    using Shared = std::shared_ptr<TaskOutcome<T>>;
    auto* watcher = new QFutureWatcher<Shared>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        Shared outcome = watcher->result();
        watcher->deleteLater();
        done(std::move(*outcome));
    });
    watcher->setFuture(QtConcurrent::run(&CloudPool(), [work = std::move(work)]() -> Shared {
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
