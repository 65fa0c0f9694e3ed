#include "cloud/server/testing/pausing_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace norvale::server::testing {

namespace {

struct Pair {
    int client = -1;
    int upstream = -1;
};

// Writes everything; false when the peer is gone.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int ConnectTo(const std::string& host, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PausingProxy::PausingProxy(std::string targetHost, unsigned short targetPort)
    : targetHost_(std::move(targetHost)), targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("pausing proxy: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

PausingProxy::~PausingProxy() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void PausingProxy::Run() {
    std::vector<Pair> pairs;
    std::array<char, std::size_t{64} * 1024> buffer{};
    while (!stopping_) {
        const bool paused = paused_;
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const auto& p : pairs) {
            // Paused, nothing is read: what is sent waits in the socket buffers.
            const short events = paused ? 0 : POLLIN;
            fds.push_back({p.client, events, 0});
            fds.push_back({p.upstream, events, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) return;
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int upstream = ConnectTo(targetHost_, targetPort_);
                if (upstream < 0) {
                    ::close(client);
                } else {
                    pairs.push_back({client, upstream});
                }
            }
        }
        std::vector<Pair> kept;
        for (std::size_t i = 0; i < pairs.size() && 1 + 2 * i < fds.size(); ++i) {
            const auto& p = pairs[i];
            bool open = true;
            for (const auto& [from, to, revents] : {std::tuple{p.client, p.upstream, fds[1 + 2 * i].revents},
                                                    std::tuple{p.upstream, p.client, fds[2 + 2 * i].revents}}) {
                if (!open || paused || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
                open = n > 0 && WriteAll(to, buffer.data(), static_cast<std::size_t>(n));
            }
            if (open) {
                kept.push_back(p);
            } else {
                ::close(p.client);
                ::close(p.upstream);
            }
        }
        // Pairs accepted in this turn have no poll entry yet: they are kept as they are.
        for (std::size_t i = (fds.size() - 1) / 2; i < pairs.size(); ++i) kept.push_back(pairs[i]);
        pairs.swap(kept);
    }
    for (const auto& p : pairs) {
        ::close(p.client);
        ::close(p.upstream);
    }
}

}  // namespace norvale::server::testing
