#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace norvale::server::testing {

// A TCP relay on 127.0.0.1 in front of another address. While paused it
// accepts and holds everything and forwards nothing, both ways: a network
// that silently drops packets, as a client sees it (no refusal, no reset,
// no answer). Resumed, it forwards what it held and goes on.
class PausingProxy {
public:
    PausingProxy(std::string targetHost, unsigned short targetPort);
    ~PausingProxy();
    PausingProxy(const PausingProxy&) = delete;
    PausingProxy& operator=(const PausingProxy&) = delete;

    unsigned short Port() const { return port_; }
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }

private:
    void Run();

    std::string targetHost_;
    unsigned short targetPort_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace norvale::server::testing
