#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace norvale::server::testing {

// One TLS connection for requests no ordinary client sends (malformed HTTP,
// silence, slowness).
class RawTlsConnection {
public:
    RawTlsConnection(unsigned short port, const std::filesystem::path& caFile);
    ~RawTlsConnection();
    RawTlsConnection(const RawTlsConnection&) = delete;
    RawTlsConnection& operator=(const RawTlsConnection&) = delete;

    void Write(std::string_view bytes);
    // Everything that arrives until the server closes the connection, or
    // until `limit` passes (then `closed` is false).
    struct Received {
        std::string bytes;
        bool closed = false;
    };
    Received ReadUntilClosed(std::chrono::milliseconds limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::server::testing
