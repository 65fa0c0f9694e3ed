// libFuzzer target: one identification datagram payload, as the bus plugin
// sends it over UDP, into the engine's reader. Dropping the payload is
// expected; a crash, an exception, a sanitizer finding or an accepted reading
// that breaks the reader's own rules is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.h"
#include "engine/signal_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Longer datagrams are dropped unread by the socket side.
    if (size > norvale::engine::kMaxDatagramBytes) return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto reading = norvale::engine::ParseSignal(payload);
    if (!reading) return 0;
    // Whatever is kept is shown and sent on as text: it must be valid UTF-8.
    if (!norvale::IsValidUtf8(reading->n) || !norvale::IsValidUtf8(reading->f)) __builtin_trap();
    if (reading->valid) {
        if (reading->n.empty() || norvale::Utf16Length(reading->n) > 32) __builtin_trap();
        if (norvale::Utf16Length(reading->f) > 300 || !reading->f.ends_with(".bus")) __builtin_trap();
        if (reading->f.find('\\') != std::string::npos) __builtin_trap();
    }
    if (reading->valid && reading->idle) __builtin_trap();
    return 0;
}
