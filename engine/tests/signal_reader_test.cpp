/*
 * Checks how one datagram becomes a reading, and how a reader picks one reading out of a queue.
 * ParseSignal is tested alone on payload strings and gives either no value or a normalised n and f
 * with the valid and idle flags. The reader tests put datagrams in a queue shared with a fake
 * receiver, call Read, then look at the reading and at how many datagrams were taken. Queue must
 * therefore run before Read, and the order of the queued datagrams decides the result.
 */
#include "engine/signal_reader.h"

#include <gtest/gtest.h>

#include "common/testing/fake_clock.h"
#include "engine/tests/engine_harness.h"

namespace norvale::engine {
namespace {

using testing::DatagramQueue;
using testing::FakeReceiver;

// Both arguments are spliced in as raw JSON, so a caller can pass 101, null or 12 as they stand.
// Text has to go through Quoted first.
std::string Datagram(const std::string& number, const std::string& busFile) {
    return R"({"source":"norvale","version":1,"number":)" + number + R"(,"bus_file":)" + busFile +
           R"(,"map":"Grundorf","timestamp":"12:00:00"})";
}

// dump writes a JSON string literal with its quotes and escapes, so tabs and backslashes survive.
// It throws on bytes that are not UTF-8, so the row with \xFF has to write its quotes by hand.
std::string Quoted(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(ParseSignal, AcceptsNormalisesAndJudgesDatagrams) {
    // 16 emoji are 32 UTF-16 units, but 64 UTF-8 bytes and 16 code points. This text is valid
    // while 17 emoji, 34 units, are not, which pins the limit of 32 to UTF-16 units.
    const std::string emoji16 = [] {
        std::string s;
        for (int i = 0; i < 16; ++i) s += "\U0001F68C";  // 2 UTF-16 units each
        return s;
    }();
    // Where accepted is false the later columns are not compared. An accepted datagram can be
    // neither valid nor idle, as with an empty number beside a file; idle needs both to be empty.
    const struct {
        const char* name;
        std::string payload;
        bool accepted;
        std::string n;
        std::string f;
        bool valid;
        bool idle;
    } cases[] = {
        {"number as JSON number, backslashes, upper-case BUS", Datagram("101", Quoted("Vehicles\\MAN\\Bus.BUS")), true,
         "101", "vehicles/man/bus.bus", true, false},
        {"source in capitals", R"({"source":"NORVALE","number":"7","bus_file":"a.bus"})", true, "7", "a.bus", true,
         false},
        {"trimmed and lower-cased without culture", Datagram(Quoted(" \u00C9COLE Ii\t"), Quoted("  X\\Y.bus  ")), true,
         "\u00E9cole ii", "x/y.bus", true, false},
        {"fractional number as text", Datagram("101.0", Quoted("a.bus")), true, "101", "a.bus", true, false},
        {"both empty is idle", Datagram(Quoted(""), Quoted("")), true, "", "", false, true},
        {"empty number with a file", Datagram(Quoted(""), Quoted("a.bus")), true, "", "a.bus", false, false},
        {"file not ending in .bus", Datagram(Quoted("7"), Quoted("a.ovh")), true, "7", "a.ovh", false, false},
        {"32 characters", Datagram(Quoted(std::string(32, '9')), Quoted("a.bus")), true, std::string(32, '9'), "a.bus",
         true, false},
        {"33 characters", Datagram(Quoted(std::string(33, '9')), Quoted("a.bus")), true, std::string(33, '9'), "a.bus",
         false, false},
        {"32 UTF-16 units", Datagram(Quoted(emoji16), Quoted("a.bus")), true, emoji16, "a.bus", true, false},
        {"34 UTF-16 units", Datagram(Quoted(emoji16 + "\U0001F68C"), Quoted("a.bus")), true, emoji16 + "\U0001F68C",
         "a.bus", false, false},
        {"300-character file", Datagram(Quoted("7"), Quoted(std::string(296, 'f') + ".bus")), true, "7",
         std::string(296, 'f') + ".bus", true, false},
        {"301-character file", Datagram(Quoted("7"), Quoted(std::string(297, 'f') + ".bus")), true, "7",
         std::string(297, 'f') + ".bus", false, false},
        {"other source", R"({"source":"other","number":"7","bus_file":"a.bus"})", false, "", "", false, false},
        {"no source", R"({"number":"7","bus_file":"a.bus"})", false, "", "", false, false},
        {"bus_file a number", Datagram(Quoted("7"), "12"), false, "", "", false, false},
        {"no number", R"({"source":"norvale","bus_file":"a.bus"})", false, "", "", false, false},
        {"null number", Datagram("null", Quoted("a.bus")), false, "", "", false, false},
        {"not JSON", "norvale 101 a.bus", false, "", "", false, false},
        {"JSON array", "[1,2]", false, "", "", false, false},
        {"bytes that are not UTF-8 read as U+FFFD", Datagram("\"7\xFF\"", Quoted("a.bus")), true, "7\uFFFD", "a.bus",
         true, false},
    };
    for (const auto& c : cases) {
        const auto reading = ParseSignal(c.payload);
        ASSERT_EQ(reading.has_value(), c.accepted) << c.name;
        // A rejected row has no reading to dereference, and the assertion above has already
        // confirmed that this was expected.
        if (!reading) continue;
        EXPECT_EQ(reading->n, c.n) << c.name;
        EXPECT_EQ(reading->f, c.f) << c.name;
        EXPECT_EQ(reading->valid, c.valid) << c.name;
        EXPECT_EQ(reading->idle, c.idle) << c.name;
    }
}

class SignalReaderTest : public ::testing::Test {
protected:
    void Queue(std::string payload, bool loopback = true) {
        platform::Datagram d;
        d.payload = std::move(payload);
        d.senderIsLoopback = loopback;
        d.senderAddress = loopback ? "127.0.0.1" : "10.0.0.5";
        queue->items.push_back(std::move(d));
    }

    // Declared before receiver because members are built in this order and receiver takes the
    // pointer. Sharing it lets a test add items and follow the received count.
    std::shared_ptr<DatagramQueue> queue = std::make_shared<DatagramQueue>();
    FakeReceiver receiver{queue};
    FakeClock clock;
    SignalReader reader;
};

TEST_F(SignalReaderTest, TheLastAcceptableDatagramOfACallIsTheReading) {
    Queue(Datagram(Quoted("101"), Quoted("a.bus")));
    Queue(Datagram(Quoted("202"), Quoted("b.bus")));
    Queue(Datagram(Quoted("303"), "12"));  // dropped: it does not replace the previous one
    const auto reading = reader.Read(receiver, clock);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->n, "202");
    // The test never moves the clock, so the reading's time must equal its present value.
    EXPECT_EQ(reading->at, clock.Now());
    EXPECT_FALSE(reader.Read(receiver, clock)) << "nothing left, nothing read";
}

// The later datagram wins although it is not valid: idle is an acceptable reading, so 101 must not
// survive from the same call.
TEST_F(SignalReaderTest, AnIdleDatagramAfterAValidOneInvalidatesItAtOnce) {
    Queue(Datagram(Quoted("101"), Quoted("a.bus")));
    Queue(Datagram(Quoted(""), Quoted("")));
    const auto reading = reader.Read(receiver, clock);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->idle);
    EXPECT_FALSE(reading->valid);
}

TEST_F(SignalReaderTest, DropsForeignSendersAndOversizedDatagrams) {
    const std::string base = Datagram(Quoted("101"), Quoted("a.bus"));
    // Takes off the closing brace, pads with spaces and puts the brace back: (size - 1) + (2048 -
    // size) + 1 = 2048. Blanks there are legal JSON, so length alone decides the outcome.
    const std::string exact = base.substr(0, base.size() - 1) + std::string(2048 - base.size(), ' ') + "}";
    ASSERT_EQ(exact.size(), 2048u);
    Queue(exact);
    // 2047 bytes without the brace plus two more make 2049, still well-formed JSON.
    Queue(exact.substr(0, 2047) + " }");  // 2049 bytes
    Queue(Datagram(Quoted("202"), Quoted("b.bus")), false);
    const auto reading = reader.Read(receiver, clock);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->n, "101") << "2048 bytes pass, 2049 bytes and a foreign sender do not";
    // Refused datagrams are taken off the queue as well, so all three count as received.
    EXPECT_EQ(queue->received, 3);
}

TEST_F(SignalReaderTest, TakesAtMostOneHundredDatagramsPerCall) {
    // Numbered 0 to 149, so the number read shows where a call stopped: 99 after the first
    // hundred, then 149 after the remaining fifty.
    for (int i = 0; i < 150; ++i) Queue(Datagram(Quoted(std::to_string(i)), Quoted("a.bus")));
    auto first = reader.Read(receiver, clock);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->n, "99");
    EXPECT_EQ(queue->received, 100);
    auto second = reader.Read(receiver, clock);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->n, "149");
    EXPECT_EQ(queue->received, 150);
}

TEST_F(SignalReaderTest, DroppedDatagramsCountTowardsTheHundred) {
    // These use up the first call's whole allowance. The good datagram is number 101, so it stays
    // queued and comes out of the second call.
    for (int i = 0; i < 100; ++i) Queue("not json");
    Queue(Datagram(Quoted("7"), Quoted("a.bus")));
    EXPECT_FALSE(reader.Read(receiver, clock));
    const auto next = reader.Read(receiver, clock);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->n, "7");
}

}  // namespace
}  // namespace norvale::engine
