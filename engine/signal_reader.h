#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/udp.h"

namespace norvale::engine {

inline constexpr std::size_t kMaxDatagramBytes = 2048;
inline constexpr int kMaxDatagramsPerRead = 100;

// What the engine keeps of an accepted identification datagram.
struct SignalReading {
    std::string n;                 // normalised bus number
    std::string f;                 // normalised bus file
    Clock::WallTime at{};          // when the engine read it (UTC)
    Clock::MonoTime receivedAt{};  // the same instant on the monotonic clock, for freshness
    bool valid = false;
    bool idle = false;

    // The identification key: number, "|", file.
    std::string Key() const { return n + "|" + f; }
};

// Decodes one datagram payload; nothing when it must be dropped (not JSON, not
// from the plugin, no number, a file that is not text).
std::optional<SignalReading> ParseSignal(std::string_view payload);

// Drains at most 100 queued datagrams without waiting and returns the reading
// of the last acceptable one, stamped with the clock's time; nothing when none
// was acceptable. Datagrams longer than 2048 bytes and senders other than
// loopback are dropped unread; what stays queued is read by the next call.
class SignalReader {
public:
    std::optional<SignalReading> Read(platform::UdpReceiver& listener, const Clock& clock);

private:
    std::vector<std::string> payloads_;  // reused between calls
};

}  // namespace norvale::engine
