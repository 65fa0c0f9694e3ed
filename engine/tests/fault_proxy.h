#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace norvale::engine::testing {

// A loopback TCP proxy in front of one local port that fails the connections
// it accepts the way a bad network does. Each connection takes the mode in
// force when it arrives. The connections carry TLS 1.2, one exchange each;
// the proxy reads only the records' plain headers.
class FaultProxy {
public:
    enum class Mode {
        Pass,        // forwards both ways
        Refuse,      // closes at once, reset: the request never leaves
        LoseAnswer,  // forwards the request, then resets at the first application record of the answer
        Stall,       // accepts and holds the connection, forwarding nothing, until the client gives up
    };

    explicit FaultProxy(std::uint16_t target);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t Port() const { return port_; }
    void SetMode(Mode mode) { mode_ = mode; }
    // Connections accepted under each mode so far, and answers cut.
    int Accepted(Mode mode) const { return accepted_[static_cast<int>(mode)].load(); }
    int AnswersCut() const { return answersCut_.load(); }

private:
    void AcceptLoop();
    void Serve(int client, Mode mode);

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_[4] = {};
    std::atomic<int> answersCut_{0};
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace norvale::engine::testing
