/*
 * Runs a loopback HTTP CONNECT proxy that lets one host name through to a local port, and builds
 * on it a cloud offering a next release for download. One thread accepts, and each connection gets
 * its own thread, which reads the request head, records its first line, answers, then copies bytes
 * both ways. The release's URL names the public-looking host on port 443, so a client reaches the
 * local release server only through the proxy. Publishing fills the database before the cloud
 * opens it.
 */
#include "launcher/tests/release_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/release.h"
#include "test_support/release_keys.h"
#include "test_support/test_certificate_authority.h"
#include "test_support/whole_files.h"

namespace norvale::testing {

ReleaseProxy::ReleaseProxy(std::string releaseHost, std::uint16_t releasePort)
    : releaseHost_(std::move(releaseHost)), releasePort_(releasePort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed structure, so the kernel picks a free one and getsockname
    // reads it back; proxies in parallel tests don't collide.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("proxy: no listening socket");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

ReleaseProxy::~ReleaseProxy() {
    // The order matters: the flag ends the pumps, the shutdown wakes the blocked accept, and the
    // acceptor is joined before the tunnels are walked because it alone appends to them. Closing
    // last keeps the descriptor number from being reused while accept may still use it.
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& tunnel : tunnels_) tunnel.join();
    ::close(listen_);
}

std::vector<std::string> ReleaseProxy::Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void ReleaseProxy::Accept() {
    while (!stopping_) {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        tunnels_.emplace_back([this, client] { Tunnel(client); });
    }
}

void ReleaseProxy::Tunnel(int client) {
    std::string head;
    char byte = 0;
    // One byte at a time, so that nothing after the blank line is consumed: what follows belongs
    // to the tunnel and must reach the server.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && ::read(client, &byte, 1) == 1) {
        head += byte;
    }
    // Recorded before the decision below, so refused requests show up in the targets too.
    const std::string target = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(target);
    }
    // The whole line must match: for host "a.test" only "CONNECT a.test:443 HTTP/1.1" passes,
    // while another port or host gets 403. A failed local connection gets 403 as well.
    const int server = target == "CONNECT " + releaseHost_ + ":443 HTTP/1.1" ? Connect() : -1;
    const std::string answer = server < 0 ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                          : "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::write(client, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) && server >= 0) {
        Pump(client, server);
    }
    if (server >= 0) ::close(server);
    ::close(client);
}

// Ignores the requested name and dials the loopback release port. The caller owns the returned
// descriptor; -1 means failure.
int ReleaseProxy::Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(releasePort_);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void ReleaseProxy::Pump(int a, int b) const {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[65536];
    while (!stopping_) {
        // The 200 ms limit lets an idle tunnel notice the stop flag; on a timeout no events are
        // set and both sides are skipped.
        if (::poll(fds, 2, 200) < 0) return;
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // The end of either side ends both directions; Tunnel then closes both descriptors.
            if (got <= 0) return;
            // A write may take only part: of 1000 bytes, if 600 go first, the next write sends 400
            // from offset 600.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::write(fds[1 - i].fd, buffer + sent, static_cast<std::size_t>(got - sent));
                if (n <= 0) return;
                sent += n;
            }
        }
    }
}

// Members initialise in declaration order, so the version and notes must be declared before the
// cloud, which reads them, and the releases server before the proxy, which needs its port.
NextReleaseCloud::NextReleaseCloud(const std::filesystem::path& scratch, const std::string& releaseHost,
                                   const std::filesystem::path& nextSetup, int nextBuild, const std::string& product,
                                   const std::string& fileName)
    : version("1.1 Alpha " + ReleaseName(nextBuild)),
      notes("Corrections de la mise à jour."),
      nextSetupBytes(test_support::ReadWholeFile(nextSetup).value_or("")),
      cloud(Publish(scratch, nextSetup, nextBuild,
                    "https://" + releaseHost + "/v" + std::to_string(nextBuild) + "/" + fileName, product, version,
                    notes)),
      releases(test_support::TestCertificateAuthority::Shared()),
      proxy(releaseHost, releases.Port()) {
    if (nextSetupBytes.empty()) throw std::runtime_error("no next launcher at " + nextSetup.string());
    // The handler captures this object, so it must not move while requests can arrive. Every
    // request gets the same bytes, whatever its path.
    releases.Handle([this](const cloud::testing::SeenRequest&) {
        cloud::testing::Script script;
        script.body = nextSetupBytes;
        return script;
    });
}

std::string NextReleaseCloud::Publish(const std::filesystem::path& scratch, const std::filesystem::path& nextSetup,
                                      int nextBuild, const std::string& url, const std::string& product,
                                      const std::string& version, const std::string& notes) {
    const std::string db = (scratch / "cloud.db").string();
    const std::filesystem::path passwords = scratch / "mots-de-passe.txt";
    test_support::WriteWholeFile(passwords,
                                 "direction=direction-secret-1\nadmin-demo=admin-demo-1\nconducteur01=conducteur-01\n");
    // A failing command stops the setup with its own name in the error, such as "seed-demo: ...".
    const auto run = [](const std::vector<std::string>& args) {
        const auto result = server::testing::RunCloudCommand(args);
        if (result.exitCode != 0) throw std::runtime_error(args[0] + ": " + result.err);
    };
    run({"seed-demo", "--db", db, "--passwords-file", passwords.string()});
    // Signed as the company signs its releases: a client built with the
    // development key takes only that; one built without a key ignores it.
    run({"publish-release", "--db", db, "--file", nextSetup.string(), "--version", version, "--build",
         std::to_string(nextBuild), "--notes", notes, "--url", url, "--product", product, "--sign",
         test_support::DevelopmentReleaseSecretKey(scratch / "cles").string()});
    return db;
}

}  // namespace norvale::testing
