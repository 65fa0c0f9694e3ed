#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "cloud/server/http/https_server.h"

namespace norvale::server::ops {

// The access log: one line per answered request, `norvale-cloud: METHOD ROUTE
// STATUS DURATION ms`. Lines are written by a thread of their own, whatever
// piled up since its last write in one go, so a network thread never waits
// for the log's file and a busy server makes a few large writes instead of
// one per request. A network thread never waits for the log: when the file
// falls far behind (a full pipe, a paused collector), lines are dropped and
// counted, and the log says how many once it writes again. Every line is cut
// at a bounded length.
class AccessLog {
public:
    explicit AccessLog(std::ostream& out);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void Add(const http::RequestRecord& record);
    // Lines dropped so far because the file was too far behind.
    std::uint64_t Dropped() const { return dropped_.load(); }

    static constexpr std::size_t kLineLimit = 512;
    // Writes every line added so far, then stops the thread. Idempotent; lines
    // added afterwards are written at once by the caller.
    void Stop();

private:
    void Loop();

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t droppedReported_ = 0;  // under the mutex
    bool stopping_ = false;
    bool finished_ = false;  // the thread has written its last batch
    std::thread thread_;
};

}  // namespace norvale::server::ops
