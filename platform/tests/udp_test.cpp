/*
 * Exercises the loopback UDP receiver and sender against real sockets. The tests bind port 0, let
 * the system pick a free port and use the number the receiver reports, so no fixed port has to be
 * free. Datagrams are sent before they are received, and they are expected back in the order of
 * sending.
 */
#include <gtest/gtest.h>

#include "platform/udp.h"

namespace norvale::platform {
namespace {

TEST(Udp, ReceivesALoopbackDatagramWithItsSender) {
    BindResult bound = BindLoopbackReceiver(0);
    ASSERT_EQ(bound.status, BindStatus::Bound) << bound.message;
    UdpReceiver& receiver = *bound.receiver;
    ASSERT_NE(receiver.Port(), 0);
    EXPECT_FALSE(receiver.Receive(2049).has_value()) << "an empty socket gives nothing, at once";

    const std::string payload =
        R"({"source":"norvale","version":1,"number":"101","bus_file":"Vehicles\\MAN\\Bus.BUS"})";
    std::string error;
    ASSERT_TRUE(SendLoopbackDatagram(receiver.Port(), payload, &error)) << error;
    ASSERT_TRUE(SendLoopbackDatagram(receiver.Port(), "")) << "an empty datagram is still one";

    const std::optional<Datagram> first = receiver.Receive(2049);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, payload);
    EXPECT_FALSE(first->truncated);
    EXPECT_EQ(first->senderAddress, "127.0.0.1");
    EXPECT_NE(first->senderPort, 0);
    EXPECT_TRUE(first->senderIsLoopback);

    // An empty payload inside a present optional tells a received empty datagram from nothing
    // received, which the last check expects.
    const std::optional<Datagram> second = receiver.Receive(2049);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->payload, "");
    EXPECT_FALSE(receiver.Receive(2049).has_value());
}

TEST(Udp, ReportsADatagramLongerThanTheLimitAsTruncated) {
    BindResult bound = BindLoopbackReceiver(0);
    ASSERT_EQ(bound.status, BindStatus::Bound) << bound.message;
    // With a limit of 2049, 2050 bytes are one too many and 2049 just fit; the different letters
    // show which datagram the bytes came from.
    ASSERT_TRUE(SendLoopbackDatagram(bound.receiver->Port(), std::string(2050, 'x')));
    ASSERT_TRUE(SendLoopbackDatagram(bound.receiver->Port(), std::string(2049, 'y')));

    const std::optional<Datagram> longOne = bound.receiver->Receive(2049);
    ASSERT_TRUE(longOne.has_value());
    EXPECT_TRUE(longOne->truncated);
    EXPECT_EQ(longOne->payload, std::string(2049, 'x'));
    const std::optional<Datagram> exact = bound.receiver->Receive(2049);
    ASSERT_TRUE(exact.has_value()) << "the rest of the long one is gone, the next one is whole";
    EXPECT_FALSE(exact->truncated);
    EXPECT_EQ(exact->payload, std::string(2049, 'y'));
}

TEST(Udp, ReportsAPortInUseDistinctly) {
    BindResult first = BindLoopbackReceiver(0);
    ASSERT_EQ(first.status, BindStatus::Bound) << first.message;
    const BindResult second = BindLoopbackReceiver(first.receiver->Port());
    EXPECT_EQ(second.status, BindStatus::AddressInUse);
    EXPECT_EQ(second.receiver, nullptr);
    EXPECT_FALSE(second.message.empty());

    // The number is kept first because reset destroys the receiver that reports it; binding the
    // same port again then shows that the destructor released it.
    const std::uint16_t port = first.receiver->Port();
    first.receiver.reset();
    EXPECT_EQ(BindLoopbackReceiver(port).status, BindStatus::Bound) << "closed on destruction";
}

}  // namespace
}  // namespace norvale::platform
