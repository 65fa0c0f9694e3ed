#pragma once
// An HTTP proxy on loopback that opens tunnels (CONNECT) to one release host
// only, towards the port the test's host really listens on: the way a client
// reaches the internet from a managed network.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvale::testing {

class ReleaseProxy {
public:
    ReleaseProxy(std::string releaseHost, std::uint16_t releasePort);
    ~ReleaseProxy();
    ReleaseProxy(const ReleaseProxy&) = delete;
    ReleaseProxy& operator=(const ReleaseProxy&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The first line of every request it was sent, in order.
    std::vector<std::string> Targets() const;

private:
    void Accept();
    void Tunnel(int client);
    int Connect() const;
    void Pump(int a, int b) const;

    std::string releaseHost_;
    std::uint16_t releasePort_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> tunnels_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
};

}  // namespace norvale::testing
