#pragma once
// An HTTP proxy on loopback that opens tunnels (CONNECT) to one release host
// only, towards the port the test's host really listens on: the way a client
// reaches the internet from a managed network.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/client/tests/test_https_server.h"
#include "cloud/server/testing/server_process.h"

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

// A Cloud of the demonstration company with the next build published for a
// platform, and a release host serving that build's launcher at
// https://<releaseHost>/v<build>/<fileName>, reached through a ReleaseProxy.
class NextReleaseCloud {
public:
    NextReleaseCloud(const std::filesystem::path& scratch, const std::string& releaseHost,
                     const std::filesystem::path& nextSetup, int nextBuild, const std::string& product,
                     const std::string& fileName);

    const std::string version;  // "1.1 Alpha 7.2.2"
    const std::string notes;
    const std::string nextSetupBytes;
    server::testing::ServerProcess cloud;
    cloud::testing::TestHttpsServer releases;
    ReleaseProxy proxy;

private:
    static std::string Publish(const std::filesystem::path& scratch, const std::filesystem::path& nextSetup,
                               int nextBuild, const std::string& url, const std::string& product,
                               const std::string& version, const std::string& notes);
};

}  // namespace norvale::testing
