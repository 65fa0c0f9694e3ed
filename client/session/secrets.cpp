#include "client/session/secrets.h"

#include <QThreadPool>

#include "client/session/cloud_task.h"

namespace norvale::client {

void Forget(std::string& text) {
    // Through a volatile pointer, so the writes are not optimised away.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
    text.shrink_to_fit();
}

void Forget(QString& text) {
    text.fill(QChar(0));
    text = QString();
}

void ForgetMember(Record& record, std::string_view key) {
    const Value* value = record.Find(key);
    if (value == nullptr) return;
    if (const std::string* held = value->AsText()) {
        // Values are shared read-only, but this record was built by the
        // caller from its own text and no copy of it was handed out.
        Forget(const_cast<std::string&>(*held));
    }
    record.Set(std::string(key), Value());
}

QThreadPool& CloudPool(CloudLane lane) {
    // Never destroyed: a task may still hold a thread when statics go.
    static QThreadPool* reads = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(6);
        return p;
    }();
    static QThreadPool* actions = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return lane == CloudLane::Action ? *actions : *reads;
}

void WaitForCloudWork() {
    CloudPool(CloudLane::Action).waitForDone();
    CloudPool(CloudLane::Read).waitForDone();
}

}  // namespace norvale::client
