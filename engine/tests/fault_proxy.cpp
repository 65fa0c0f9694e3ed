/*
 * Relays loopback TCP connections to a target port and injects link faults on the way. An acceptor
 * thread gives each connection the mode in force when it arrives and hands it to a thread of its
 * own, which resets it, stalls it or forwards bytes both ways. To lose an answer, the proxy lets
 * the request through and cuts the server's stream at its first application data record, reading
 * record headers without decrypting anything. This relies on TLS 1.2, as TLS 1.3 also labels
 * encrypted handshake records as application data. The threads poll with a short timeout so that
 * they notice the stop flag before the destructor joins them.
 */
#include "engine/tests/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace norvale::engine::testing {

namespace {

constexpr int kPollMs = 50;
constexpr unsigned char kApplicationData = 23;

// Closes with a reset rather than an orderly end, as a dropped link shows.
void Reset(int fd) {
    // Lingering enabled with a zero timeout makes close send a reset and drop unsent data.
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

// A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// an error return instead of a SIGPIPE that would end the test program. A size of 0 succeeds
// without sending.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Follows the TLS records of the server's side: how many bytes of a chunk
// may go on before the first application record, or the whole chunk.
class RecordCutter {
public:
    // The length of the chunk's prefix to forward; cut() once that record starts.
    std::size_t Forwardable(const char* data, std::size_t size) {
        std::size_t i = 0;
        while (i < size) {
            // Header and body progress live in members, since a record may be split across chunks
            // at any byte.
            if (body_ > 0) {
                const std::size_t take = std::min(body_, size - i);
                body_ -= take;
                i += take;
                continue;
            }
            header_[filled_++] = static_cast<unsigned char>(data[i]);
            // Tested on the type byte, before it is counted, so nothing of that record is
            // forwarded. If a chunk holds a 16-byte handshake record followed by application data,
            // the result is 16; if it starts with application data, 0.
            if (filled_ == 1 && header_[0] == kApplicationData) {
                cut_ = true;
                return i;
            }
            ++i;
            if (filled_ == header_.size()) {
                // The length is big-endian: bytes 0x01 and 0x02 give 258 body bytes to skip before
                // the next header.
                body_ = static_cast<std::size_t>(header_[3]) << 8 | header_[4];
                filled_ = 0;
            }
        }
        return size;
    }
    bool Cut() const { return cut_; }

private:
    std::array<unsigned char, 5> header_{};
    std::size_t filled_ = 0;
    std::size_t body_ = 0;
    bool cut_ = false;
};

}  // namespace

FaultProxy::FaultProxy(std::uint16_t target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("proxy: socket");
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The address leaves the port at 0 so that the system chooses one; getsockname then writes it
    // back into the same structure.
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        close(listener_);
        throw std::runtime_error("proxy: bind");
    }
    port_ = ntohs(at.sin_port);
    // Started last, because the loop uses the listener at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() {
    stopping_ = true;
    // The acceptor is joined before the connections, so no thread can be added to the list while
    // it is being joined, and the listener is closed only once nobody polls it.
    acceptor_.join();
    close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
}

void FaultProxy::AcceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Read once per connection: a later change of mode affects new connections only.
        const Mode mode = mode_.load();
        ++accepted_[static_cast<int>(mode)];
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client, mode] { Serve(client, mode); });
    }
}

void FaultProxy::Serve(int client, Mode mode) {
    if (mode == Mode::Refuse) {
        Reset(client);
        return;
    }
    char buffer[16384];
    if (mode == Mode::Stall) {
        // Reads what comes so that the client's writes never block, answers nothing.
        while (!stopping_) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            if (recv(client, buffer, sizeof buffer, 0) <= 0) break;
        }
        Reset(client);
        return;
    }
    const int server = ConnectLoopback(target_);
    if (server < 0) {
        Reset(client);
        return;
    }
    RecordCutter answer;
    bool open = true;
    while (open && !stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, kPollMs) <= 0) continue;
        for (int side = 0; side < 2 && open; ++side) {
            // Hang-ups and errors are also passed to recv, whose result of 0 or less then ends the
            // relay in both directions.
            if ((p[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = recv(p[side].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            const int to = side == 0 ? server : client;
            std::size_t forward = static_cast<std::size_t>(n);
            // Only the server's side is cut; the client's bytes go on whole, so the server can act
            // on a request whose answer never arrives.
            if (side == 1 && mode == Mode::LoseAnswer) forward = answer.Forwardable(buffer, forward);
            if (!SendAll(to, buffer, forward)) open = false;
            // Checked after the prefix has been sent, so the handshake bytes ahead of the answer
            // still go on to the client.
            if (answer.Cut()) {
                ++answersCut_;
                open = false;
            }
        }
    }
    Reset(client);
    Reset(server);
}

}  // namespace norvale::engine::testing
