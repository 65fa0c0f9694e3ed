/*
 * Receives and sends UDP datagrams on the IPv4 loopback address. BindLoopbackReceiver opens and
 * configures a socket, then hands it to a SocketReceiver, which owns it from then on and is polled
 * through Receive. SendLoopbackDatagram opens a socket for a single datagram and closes it again.
 * Each of them holds a WinsockUse for as long as it needs its socket.
 */
#include "platform/udp.h"

// Winsock 2 must come before <windows.h>.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

// Winsock counts its users: one start per socket in use, one cleanup when it closes.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (started_) WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns INVALID_SOCKET on failure, with the reason left in WSAGetLastError for the caller.
SOCKET OpenUdpSocket() {
    // Not inheritable: a child started meanwhile must not keep our port busy.
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // Systems that do not know the flag answer WSAEINVAL. The socket is then opened without it and
    // made non-inheritable in a second step.
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
        if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return s;
}

class SocketReceiver final : public UdpReceiver {
public:
    SocketReceiver(SOCKET socket, std::uint16_t port) : socket_(socket), port_(port) {}
    // The body runs before the members are destroyed, so the socket closes while winsock_ still
    // keeps Winsock started.
    ~SocketReceiver() override { closesocket(socket_); }
    SocketReceiver(const SocketReceiver&) = delete;
    SocketReceiver& operator=(const SocketReceiver&) = delete;

    // Returns at once, because the socket is non-blocking. No value means nothing was queued or
    // the call failed; an empty datagram is a value with an empty payload.
    std::optional<Datagram> Receive(std::size_t maxBytes) override {
        std::vector<char> buffer(maxBytes);
        // Reset reports are skipped, but at most four in one call, so a run of them cannot hold
        // the caller here.
        for (int attempt = 0; attempt < 4; ++attempt) {
            sockaddr_in sender{};
            int senderLength = sizeof sender;
            const int n = recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()), 0,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
            Datagram datagram;
            if (n == SOCKET_ERROR) {
                const int error = WSAGetLastError();
                // A datagram longer than the buffer: its start is there, the rest is lost.
                if (error == WSAEMSGSIZE) {
                    datagram.truncated = true;
                    datagram.payload.assign(buffer.data(), buffer.size());
                } else if (error == WSAECONNRESET) {
                    continue;  // an ICMP report, not a datagram
                } else {
                    return std::nullopt;  // WSAEWOULDBLOCK: nothing queued
                }
            } else {
                datagram.payload.assign(buffer.data(), static_cast<std::size_t>(n));
            }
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
    WinsockUse winsock_;
    SOCKET socket_;
    std::uint16_t port_;
};

}  // namespace

// Failures come back in the result rather than as exceptions. Port 0 lets the system choose a free
// port, which the receiver's Port() then reports.
BindResult BindLoopbackReceiver(std::uint16_t port) {
    BindResult result;
    // Keeps Winsock started until the function returns. By then the receiver has made its own
    // start, so the count does not drop to zero in between.
    auto winsock = std::make_unique<WinsockUse>();
    if (!winsock->started()) {
        result.message = windows::SystemErrorText(static_cast<unsigned long>(WSAGetLastError()));
        return result;
    }
    SOCKET s = OpenUdpSocket();
    if (s == INVALID_SOCKET) {
        result.message = windows::SystemErrorText(static_cast<unsigned long>(WSAGetLastError()));
        return result;
    }
    // Nobody may bind the port beside us (SO_REUSEADDR would let another program
    // take our datagrams).
    BOOL exclusive = TRUE;
    // Must be set before bind to have an effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in address = Loopback(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        // Saved before closesocket, which may change the last error.
        const int error = WSAGetLastError();
        closesocket(s);
        // WSAEACCES: the port is held exclusively by another socket.
        result.status = error == WSAEADDRINUSE || error == WSAEACCES ? BindStatus::AddressInUse : BindStatus::Failed;
        result.message = windows::SystemErrorText(static_cast<unsigned long>(error));
        return result;
    }
    u_long nonBlocking = 1;
    // Receive depends on this: on a blocking socket it would wait for a datagram instead of
    // returning empty.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // Without this, an ICMP "port unreachable" makes the next receive fail.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr, nullptr);
    sockaddr_in bound{};
    int length = sizeof bound;
    // Asks for the port actually bound, which differs from the requested one when that was 0.
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    result.status = BindStatus::Bound;
    result.receiver = std::make_unique<SocketReceiver>(s, ntohs(bound.sin_port));
    return result;
}

// True means the system accepted the whole datagram, not that anyone received it. The error
// pointer may be null and is written only on failure.
bool SendLoopbackDatagram(std::uint16_t port, std::string_view payload, std::string* error) {
    WinsockUse winsock;
    auto fail = [&](int code) {
        if (error != nullptr) *error = windows::SystemErrorText(static_cast<unsigned long>(code));
        return false;
    };
    if (!winsock.started()) return fail(WSAGetLastError());
    SOCKET s = OpenUdpSocket();
    if (s == INVALID_SOCKET) return fail(WSAGetLastError());
    const sockaddr_in address = Loopback(port);
    const int sent = sendto(s, payload.data(), static_cast<int>(payload.size()), 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Read before closesocket can overwrite it; it is used only if the send failed.
    const int sendError = WSAGetLastError();
    closesocket(s);
    if (sent == SOCKET_ERROR) return fail(sendError);
    if (static_cast<std::size_t>(sent) != payload.size()) return fail(WSAEMSGSIZE);
    return true;
}

}  // namespace norvale::platform
