/*
 * Formats each answered request into a line on the caller's thread and leaves the writing to a
 * background thread. Add appends to a shared buffer under the mutex; Loop swaps that buffer out
 * and writes it with the lock released, so a slow stream does not hold up callers. Stop lets Loop
 * empty the buffer and joins it; from then on Add writes for itself.
 */
#include "cloud/server/ops/access_log.h"

#include <array>
#include <cstdio>
#include <string>

namespace norvale::server::ops {

namespace {

// Lines waiting beyond this are dropped: the file is that far behind.
constexpr std::size_t kPendingLimit = std::size_t{1} << 20;

}  // namespace

// thread_ must stay the last member: Loop starts here and uses the mutex, the condition and the
// flags at once.
AccessLog::AccessLog(std::ostream& out) : out_(out), thread_([this] { Loop(); }) {}

AccessLog::~AccessLog() { Stop(); }

void AccessLog::Add(const http::RequestRecord& record) {
    std::array<char, 32> ms{};
    std::snprintf(ms.data(), ms.size(), "%.1f", record.duration.count() * 1000);
    std::string line;
    line.reserve(48 + record.method.size() + record.route.size() + record.client.size());
    line.append("norvale-cloud: ")
        .append(record.method)
        .append(" ")
        .append(record.route)
        .append(" ")
        .append(std::to_string(record.status))
        .append(" ")
        .append(ms.data())
        .append(" ms");
    if (!record.client.empty()) line.append(" ").append(record.client);
    // One byte is kept for the line end: a longer line is cut to 511 bytes, 512 with it.
    if (line.size() > kLineLimit - 1) line.resize(kLineLimit - 1);
    line.append("\n");
    std::unique_lock lock(mutex_);
    if (!finished_ && pending_.size() >= kPendingLimit) {
        ++dropped_;
        return;
    }
    if (finished_) {
        // The writer is gone: this thread writes, under the lock, so lines never mix.
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        out_.flush();
        return;
    }
    const bool wasEmpty = pending_.empty();
    pending_.append(line);
    // Loop sleeps only on an empty buffer, so the first line in is the one that must wake it.
    if (wasEmpty) wake_.notify_one();
}

void AccessLog::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or Loop could test the flag, miss the change and sleep through the
        // notification.
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void AccessLog::Loop() {
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
        if (pending_.empty()) {  // stopping, everything written
            // Set under the same lock that saw the buffer empty, so no line can slip in between
            // and stay unwritten.
            finished_ = true;
            return;
        }
        batch.swap(pending_);
        pending_.clear();
        const std::uint64_t dropped = dropped_.load();
        if (dropped != droppedReported_) {
            batch += "norvale-cloud: journal d’accès en retard, lignes perdues : " +
                     std::to_string(dropped - droppedReported_) + "\n";
            droppedReported_ = dropped;
        }
        lock.unlock();
        out_.write(batch.data(), static_cast<std::streamsize>(batch.size()));
        out_.flush();
        batch.clear();
        lock.lock();
    }
}

}  // namespace norvale::server::ops
