#pragma once

#include <condition_variable>
#include <cstddef>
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
// one per request. When the file falls far behind, requests wait for it
// rather than lose their line.
class AccessLog {
public:
    explicit AccessLog(std::ostream& out);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void Add(const http::RequestRecord& record);
    // Writes every line added so far, then stops the thread. Idempotent; lines
    // added afterwards are written at once by the caller.
    void Stop();

private:
    void Loop();

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::string pending_;
    bool stopping_ = false;
    bool finished_ = false;  // the thread has written its last batch
    std::thread thread_;
};

}  // namespace norvale::server::ops
