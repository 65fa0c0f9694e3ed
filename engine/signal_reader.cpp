/*
 * Turns queued UDP datagrams into the newest bus identification. Read first collects the payloads
 * that pass the sender and size checks, then hands them to ParseSignal from the newest back and
 * stops at the first one accepted. Acceptance only means the payload could be decoded, so callers
 * must still look at `valid` and `idle` before using the bus.
 */
#include "engine/signal_reader.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "common/utf8.h"
#include "engine/json_values.h"

namespace norvale::engine {

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<SignalReading> ParseSignal(std::string_view payload) {
    const nlohmann::json doc = ParseLocalJson(payload);
    if (!doc.is_object()) return std::nullopt;

    const auto& source = FieldOf(doc, "source");
    if (!source.is_string() || !EqualsIgnoreCase(source.get_ref<const std::string&>(), "norvale")) return std::nullopt;
    const auto number = ScalarText(FieldOf(doc, "number"));
    if (!number) return std::nullopt;
    const auto& file = FieldOf(doc, "bus_file");
    if (!file.is_string()) return std::nullopt;

    SignalReading reading;
    reading.n = TrimLower(*number);
    std::string path = file.get<std::string>();
    // Slashes are unified before lowering, so "Vehicles\MAN\Bus.bus" becomes
    // "vehicles/man/bus.bus".
    std::replace(path.begin(), path.end(), '\\', '/');
    reading.f = TrimLower(path);
    // A reading can be neither valid nor idle: number 101 with "bus.cfg" leaves both flags false,
    // yet it is returned and hides older datagrams.
    reading.valid = !reading.n.empty() && Utf16Length(reading.n) <= 32 && Utf16Length(reading.f) <= 300 &&
                    EndsWith(reading.f, ".bus");
    reading.idle = reading.n.empty() && reading.f.empty();
    return reading;
}

std::optional<SignalReading> SignalReader::Read(platform::UdpReceiver& listener, const Clock& clock) {
    // Only the last acceptable datagram matters, so keep the candidates and
    // parse from the newest backwards: a full queue costs one parse, not 100.
    payloads_.clear();
    for (int taken = 0; taken < kMaxDatagramsPerRead; ++taken) {
        std::optional<platform::Datagram> datagram;
        try {
            datagram = listener.Receive(kMaxDatagramBytes);
        } catch (const std::exception&) {
            break;  // a socket error is no input; the next pass tries again
        }
        if (!datagram) break;
        // A rejected datagram still counts towards the limit of one call.
        if (!datagram->senderIsLoopback || datagram->truncated || datagram->payload.size() > kMaxDatagramBytes) {
            continue;
        }
        payloads_.push_back(std::move(datagram->payload));
    }
    for (auto it = payloads_.rbegin(); it != payloads_.rend(); ++it) {
        if (auto reading = ParseSignal(*it)) {
            reading->at = clock.Now();
            reading->receivedAt = clock.Monotonic();
            return reading;
        }
    }
    return std::nullopt;
}

}  // namespace norvale::engine
