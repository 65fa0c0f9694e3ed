/*
 * Exchanges UDP datagrams over the IPv4 loopback address. BindLoopbackReceiver opens and binds a
 * socket, then hands its descriptor to a SocketReceiver, which is polled through Receive and
 * closes it when destroyed. SendLoopbackDatagram uses a short-lived socket of its own per call.
 * System errors are returned as text or an empty result rather than thrown from here.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/system_error.h"

namespace norvale::platform {

namespace {

// Port and address are stored in network byte order, as the socket calls expect.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Owns the descriptor, hence no copying: a second owner would close the same number again, perhaps
// after it was reused for something else.
class SocketReceiver final : public UdpReceiver {
public:
    SocketReceiver(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    ~SocketReceiver() override { close(fd_); }
    SocketReceiver(const SocketReceiver&) = delete;
    SocketReceiver& operator=(const SocketReceiver&) = delete;

    std::optional<Datagram> Receive(std::size_t maxBytes) override {
        std::vector<char> buffer(maxBytes);
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        // Errors left by ICMP messages are reported once each and consumed; a
        // few attempts reach the next datagram behind them.
        for (int attempt = 0; attempt < 4; ++attempt) {
            // MSG_TRUNC makes the call return the datagram's real length.
            const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (n < 0) {
                if (errno == EINTR || errno == ECONNREFUSED) continue;
                // An empty queue (EAGAIN) ends here at once, and so does any other error; the
                // caller sees no difference between them.
                return std::nullopt;
            }
            // Zero is a valid length: an empty datagram is returned with an empty payload, not as
            // "nothing received".
            Datagram datagram;
            const std::size_t length = static_cast<std::size_t>(n);
            // With maxBytes 512 and a 700-byte datagram, n is 700 but the buffer holds 512 bytes.
            // The copy must be capped, or it would read past the buffer.
            datagram.truncated = length > maxBytes;
            datagram.payload.assign(buffer.data(), datagram.truncated ? maxBytes : length);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            datagram.senderAddress = text;
            datagram.senderPort = ntohs(sender.sin_port);
            datagram.senderIsLoopback = (ntohl(sender.sin_addr.s_addr) >> 24) == 127;
            return datagram;
        }
        return std::nullopt;
    }

    std::uint16_t Port() const override { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

}  // namespace

BindResult BindLoopbackReceiver(std::uint16_t port) {
    BindResult result;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.message = posix::ErrnoText(errno);
        return result;
    }
    // No SO_REUSEADDR: a port held by another program must be refused.
    const sockaddr_in address = Loopback(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        result.status = error == EADDRINUSE ? BindStatus::AddressInUse : BindStatus::Failed;
        result.message = posix::ErrnoText(error);
        return result;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // For port 0 the system picks a free port, so the real number is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    result.status = BindStatus::Bound;
    result.receiver = std::make_unique<SocketReceiver>(fd, ntohs(bound.sin_port));
    return result;
}

bool SendLoopbackDatagram(std::uint16_t port, std::string_view payload, std::string* error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error != nullptr) *error = posix::ErrnoText(errno);
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const ssize_t sent =
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int sendError = errno;
    close(fd);
    if (sent < 0 || static_cast<std::size_t>(sent) != payload.size()) {
        // A short send sets no errno, so EMSGSIZE stands in for it. On success the caller's error
        // string is left untouched.
        if (error != nullptr) *error = posix::ErrnoText(sent < 0 ? sendError : EMSGSIZE);
        return false;
    }
    return true;
}

}  // namespace norvale::platform
