// The shortest use of the transport: a server, a client, one message each way.
#include <net/cnet.h>

#include <gtest/gtest.h>

#include <string>

#include "net_fixture.h"

namespace {

// Keeps only the latest message, since assign replaces the text, and ignores connect and
// disconnect events.
struct Inbox {
    std::string text;
    static void onRecord(void* user, const cnetRecord* r) {
        if (r->kind == CNET_RECORD_MESSAGE) static_cast<Inbox*>(user)->text.assign(reinterpret_cast<const char*>(r->data), r->size);
    }
};

TEST(Smoke, HelloBothWays) {
    ASSERT_TRUE(cnetInit());
    const std::string address = nettest::loopback(nettest::freeUdpPort());
    cnetServer* server = cnetServerCreate(address.c_str(), 4, nullptr);
    cnetClient* client = cnetClientCreate();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(cnetClientConnect(client, address.c_str(), 42, nullptr));

    Inbox atServer, atClient;
    bool sent = false;
    // An empty pump supplies just the waiting loop with its deadline; the updates are written out
    // in the condition.
    nettest::Pump pump(nullptr, {});
    ASSERT_TRUE(pump.until([&] {
        // Once a frame: update, receive, send.
        cnetServerUpdate(server);
        cnetServerReceive(server, Inbox::onRecord, &atServer);
        cnetClientUpdate(client);
        cnetClientReceive(client, Inbox::onRecord, &atClient);
        // Sends are refused before the connection stands, so both wait for it. The flag is set
        // only when both were accepted; otherwise the next round tries again, which the replacing
        // inbox tolerates.
        if (!sent && cnetClientState(client) == CNET_STATE_CONNECTED) {
            sent = cnetClientSend(client, 0, reinterpret_cast<const uint8_t*>("ping"), 4) &&
                   cnetServerSend(server, 0, 1, reinterpret_cast<const uint8_t*>("pong"), 4);
        }
        return atServer.text == "ping" && atClient.text == "pong";
    }));

    // The library is shut down last, after both objects that use it are gone.
    cnetClientDestroy(client);
    cnetServerDestroy(server);
    cnetShutdown();
}

}  // namespace
