#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

struct Datagram {
    std::string payload;  // truncated datagrams are reported with truncated = true
    bool truncated = false;
    std::string senderAddress;  // dotted IPv4, e.g. "127.0.0.1"
    std::uint16_t senderPort = 0;
    bool senderIsLoopback = false;
};

// A UDP socket bound to 127.0.0.1:port. Receive never blocks.
class UdpReceiver {
public:
    virtual ~UdpReceiver() = default;
    // The next queued datagram, or nothing when the socket holds none.
    // maxBytes bounds what is read; a longer datagram is returned truncated.
    virtual std::optional<Datagram> Receive(std::size_t maxBytes) = 0;
    virtual std::uint16_t Port() const = 0;
};

enum class BindStatus { Bound, AddressInUse, Failed };

struct BindResult {
    BindStatus status = BindStatus::Failed;
    std::unique_ptr<UdpReceiver> receiver;  // set when Bound
    std::string message;                    // the platform's text otherwise
};

// port 0 picks a free port (tests).
BindResult BindLoopbackReceiver(std::uint16_t port);

// Sends one datagram to 127.0.0.1:port. Returns false with the platform's text
// in error when it fails.
bool SendLoopbackDatagram(std::uint16_t port, std::string_view payload, std::string* error = nullptr);

}  // namespace norvale::platform
