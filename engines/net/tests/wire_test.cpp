// Packet framing and addresses: what a peer may send, and what ends its connection.
#include "wire.h"

#include <net/cnet.h>

#include <gtest/gtest.h>

#include <vector>

#include "address.h"

namespace {

using net::wire::Fault;
using net::wire::Type;

// These tests pin down what the packet parser and the address parser accept and refuse. Most of
// them walk a table of cases and label each row with SCOPED_TRACE, so a failure names its row. The
// helper builds raw packets as a type byte followed by a filled body, which go to parse together
// with a channel number. Other tests follow a fault to its reason text on both sides, and send a
// hello or an address through its writer and reader to compare the result.
std::vector<uint8_t> packet(uint8_t type, size_t bodySize, uint8_t fill = 0) {
    std::vector<uint8_t> p(1 + bodySize, fill);
    p[0] = type;
    return p;
}

TEST(Wire, ParseChecksTypeSizeAndChannel) {
    struct Case {
        const char* what;
        int channel;
        std::vector<uint8_t> bytes;
        Type type;
        Fault fault;
    };
    // Body sizes count without the type byte. Messages end at 1024 and blocks run from 1025 to
    // 65536, so the rows sit on both sides of each limit. A block that would have fitted in a
    // message is a read failure, not a size fault.
    const Case cases[] = {
        {"empty message", 0, packet(0, 0), Type::kMessage, Fault::kNone},
        {"largest message, unreliable", 1, packet(0, 1024), Type::kMessage, Fault::kNone},
        {"message one byte too large", 1, packet(0, 1025), Type::kMessage, Fault::kMessageTooLarge},
        {"smallest block", 0, packet(1, 1025), Type::kBlock, Fault::kNone},
        {"largest block", 0, packet(1, 65536), Type::kBlock, Fault::kNone},
        {"block one byte too large", 0, packet(1, 65537), Type::kBlock, Fault::kMessageTooLarge},
        {"block on the unreliable channel", 1, packet(1, 2000), Type::kBlock, Fault::kBlocksDisabled},
        {"block small enough for a message", 0, packet(1, 1024), Type::kBlock, Fault::kReadFailed},
        {"hello", 0, packet(2, 16), Type::kHello, Fault::kNone},
        {"short hello", 0, packet(2, 15), Type::kHello, Fault::kReadFailed},
        {"hello on channel 1", 1, packet(2, 16), Type::kHello, Fault::kReadFailed},
        {"welcome", 0, packet(3, 1, 63), Type::kWelcome, Fault::kNone},
        {"welcome to slot 64", 0, packet(3, 1, 64), Type::kWelcome, Fault::kReadFailed},
        {"long welcome", 0, packet(3, 2), Type::kWelcome, Fault::kReadFailed},
        {"unknown type", 0, packet(9, 4), Type::kMessage, Fault::kReadFailed},
        {"no type byte", 0, {}, Type::kMessage, Fault::kReadFailed},
        {"third channel", 2, packet(0, 4), Type::kMessage, Fault::kReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const net::wire::Packet p = net::wire::parse(c.channel, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(p.fault, c.fault);
        // After kReadFailed neither type nor size is compared, so the type listed in those rows
        // has no effect.
        if (c.fault == Fault::kNone || c.fault == Fault::kMessageTooLarge || c.fault == Fault::kBlocksDisabled) {
            EXPECT_EQ(p.type, c.type);
            // The 1025-byte message arrives as 1026 bytes and must report 1025, even though it is
            // refused.
            EXPECT_EQ(p.size, c.bytes.size() - 1);
        }
    }
}

TEST(Wire, FaultsMapToEachSidesReasonNames) {
    struct Case {
        Fault fault;
        const char* server;
        const char* client;
    };
    const Case cases[] = {
        {Fault::kDesync, "desync", "desync"},
        {Fault::kBlocksDisabled, "blocks disabled", "blocks disabled"},
        {Fault::kMessageTooLarge, "message too large", "message too large"},
        {Fault::kOutOfMemory, "out of memory", "out of memory"},
        {Fault::kReadFailed, "read packet failed", "read packet failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_STREQ(cnetServerReasonString(net::wire::serverReason(c.fault)), c.server);
        EXPECT_STREQ(cnetClientReasonString(net::wire::clientReason(c.fault)), c.client);
    }
}

TEST(Wire, HelloCarriesBothIds) {
    uint8_t hello[net::wire::kHelloSize];
    // The first literal has to equal cnetProtocolId(), which is checked below. The eight bytes of
    // the client id all differ, so a byte lost or moved on the way shows up.
    net::wire::writeHello(hello, 0x566F7250616E6501ull, 0x0123456789ABCDEFull);
    const net::wire::Packet p = net::wire::parse(0, hello, sizeof hello);
    // ASSERT ends the test here, so readHello is not run on a packet that failed to parse.
    ASSERT_EQ(p.fault, Fault::kNone);
    ASSERT_EQ(p.type, Type::kHello);
    uint64_t protocolId = 0, clientId = 0;
    net::wire::readHello(p, protocolId, clientId);
    EXPECT_EQ(protocolId, cnetProtocolId());
    EXPECT_EQ(clientId, 0x0123456789ABCDEFull);
}

TEST(Address, ParsesIpv4WithPortOnly) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Ports 1 and 65535 pass while 0 and 65536 fail. Zero padding is refused too, although
    // 0000040000 would read as 40000.
    const Case cases[] = {
        {"127.0.0.1:40000", true},  {"0.0.0.0:1", true},      {"10.1.2.3:65535", true},
        {"127.0.0.1:0", false},     {"127.0.0.1:65536", false}, {"127.0.0.1:", false},
        {"127.0.0.1", false},       {":4000", false},          {"localhost:4000", false},
        {"[::1]:4000", false},      {"1.2.3.4:40x0", false},   {"1.2.3.4:-1", false},
        {"", false},                {"garbage", false},        {"1.2.3.4:0000040000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ENetAddress a{};
        EXPECT_EQ(net::parseAddress(c.text, a), c.ok);
        if (c.ok) {
            char back[32];
            net::formatAddress(a, back, sizeof back);
            EXPECT_STREQ(back, c.text);
        }
    }
    ENetAddress a{};
    EXPECT_FALSE(net::parseAddress(nullptr, a));
}

}  // namespace
