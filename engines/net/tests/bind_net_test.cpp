// `_vuvoziNet` in a script context, with a transport peer in the same process on the other side.
#include <net/net.h>

#include <net/cnet.h>
#include <runtime/jsb.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "net_fixture.h"

namespace {

using nettest::Rec;

// Runs script text against the binding while a cnet peer in the same process plays the other end.
// The script context is shared by the whole suite, but the endpoint, the port and the script's
// record list start afresh for each test. Events gather in the script's `got`, and tests read them
// back as JSON text through run().
class NetScript : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A context that already exists is used as it is, so the runtime is not started twice in
        // one process.
        if (global_ctx) return;
        jsb::initRuntime();
        JSValueRef net = vuvoziNetHandler();
        jsb::set(jsb::globalObject(), "_vuvoziNet", net);
        // The global object keeps the value alive from here on, so its own protection can go.
        jsb::unprotect(net);
    }
    void SetUp() override {
        setenv("VUVOZI_NET_BIND", "127.0.0.1", 1);
        // Clears the launch settings an earlier test may have left; with an empty role launch()
        // answers null.
        setNetLaunch("", "", 40000, 16);
        port = nettest::freeUdpPort();
        // poll() gives null or a flat array with four entries per record: event (1 connected, 2
        // disconnected, 3 message), slot, channel or reason, payload. Buffers are turned into text
        // such as bytes:1,2,255, because JSON.stringify would show any ArrayBuffer as {}.
        exec(R"(
            globalThis.got = [];
            globalThis.pollAll = function () {
              var r = _vuvoziNet.poll();
              if (r === null) return 0;
              for (var i = 0; i < r.length; i += 4) {
                var p = r[i + 3];
                if (p instanceof ArrayBuffer) p = 'bytes:' + Array.from(new Uint8Array(p)).join(',');
                got.push([r[i], r[i + 1], r[i + 2], p]);
              }
              return r.length / 4;
            };)");
    }
    void TearDown() override {
        // Ends the endpoint a test opened, so that the next one starts in mode 0 with nothing
        // listening or connected.
        netShutdown();
        unsetenv("VUVOZI_NET_BIND");
    }

    /// Evaluates statements.
    static void exec(const std::string& text) {
        JSValueRef r = jsb::eval(global_ctx, text.c_str(), text.size(), "test.js");
        ASSERT_FALSE(jsb::jsc::isMarker(r));
        jsb::unprotect(r);
    }

    /// Evaluates an expression; its result as JSON text, or "throws" when it threw.
    static std::string run(const std::string& text) {
        // The text follows a return, so it must be one expression. JSON keeps types apart: the
        // string x comes back with quotes, the number 0 without.
        const std::string wrapped = "JSON.stringify((function(){ return " + text + "; })())";
        JSValueRef r = jsb::eval(global_ctx, wrapped.c_str(), wrapped.size(), "test.js");
        if (jsb::jsc::isMarker(r)) {
            // The exception is taken and released here, so it does not linger into the next
            // evaluation.
            jsb::unprotect(jsb::jsc::takePending());
            return "throws";
        }
        // JSON.stringify(undefined) is itself undefined and not a string. A call without a result
        // therefore reads as the bare word, while a string of that text would carry quotes.
        std::string out = JSValueIsUndefined(global_ctx, r) ? "undefined" : jsb::Str(global_ctx, r).str();
        jsb::unprotect(r);
        return out;
    }

    /// Pumps the transport peer and the script's poll until the script holds count records.
    bool pollUntil(size_t count, cnetServer* server, cnetClient* client) {
        nettest::Pump peer(server, client ? std::vector<cnetClient*>{client} : std::vector<cnetClient*>{});
        const bool ok = peer.until([&] {
            run("pollAll()");
            // `got` is never emptied during a test, so count is the total since the test began,
            // not the number of new records.
            return std::stoul(run("got.length")) >= count;
        });
        for (Rec& r : peer.server.records) peerRecords.push_back(std::move(r));
        if (!peer.clients.empty())
            for (Rec& r : peer.clients[0].records) peerRecords.push_back(std::move(r));
        return ok;
    }

    std::vector<Rec> peerRecords;
    int port = 0;
};

// getOwnPropertyNames also lists properties that are not enumerable and Object.keys does not, so
// the two together show that the functions exist and are hidden from enumeration.
TEST_F(NetScript, RowsAreInstalledInOrderAndHidden) {
    EXPECT_EQ(run("Object.getOwnPropertyNames(_vuvoziNet)"),
              R"(["send","poll","launch","listen","connect","disconnect","kick","mode","state","clientInfo","simulate","reasonString"])");
    EXPECT_EQ(run("Object.keys(_vuvoziNet).length"), "0");
}

// Without an endpoint the calls answer quietly with false, null, undefined or 0. None throws, not
// even when the conversion of an argument does.
TEST_F(NetScript, RowsWithoutAnEndpoint) {
    struct Case {
        const char* script;
        const char* result;
    };
    // The reasonString rows pin the conversions: 3.9 is cut to 3, NaN becomes 0, and 'yes' counts
    // as true. The second argument picks the server's or the client's table, so code 2 has two
    // texts; leaving it out gives an empty text instead of the client's.
    const Case cases[] = {
        {"_vuvoziNet.poll()", "null"},
        {"_vuvoziNet.launch()", "null"},
        {"_vuvoziNet.send(0, 0, 'x')", "false"},
        {"_vuvoziNet.send(0, 0, 42)", "false"},
        {"_vuvoziNet.send(0, 0, {})", "false"},
        {"_vuvoziNet.send(0, 0)", "false"},
        {"_vuvoziNet.listen(4000)", "false"},
        {"_vuvoziNet.connect()", "false"},
        {"_vuvoziNet.connect({ toString: function () { throw new Error('no'); } })", "false"},
        {"_vuvoziNet.connect('nowhere')", "false"},
        {"_vuvoziNet.disconnect()", "undefined"},
        {"_vuvoziNet.kick(0)", "undefined"},
        {"_vuvoziNet.simulate(1, 2, 3)", "undefined"},
        {"_vuvoziNet.mode()", "0"},
        {"_vuvoziNet.state()", "0"},
        {"_vuvoziNet.clientInfo()", "null"},
        {"_vuvoziNet.clientInfo(0)", "null"},
        {"_vuvoziNet.reasonString(2, true)", "\"timed out\""},
        {"_vuvoziNet.reasonString(2, false)", "\"disconnected by server\""},
        {"_vuvoziNet.reasonString(2, 'yes')", "\"timed out\""},
        {"_vuvoziNet.reasonString(2)", "\"\""},
        {"_vuvoziNet.reasonString(4294967295, 0)", "\"(unknown)\""},
        {"_vuvoziNet.reasonString(3.9, 1)", "\"kicked\""},
        {"_vuvoziNet.reasonString(NaN, 1)", "\"none\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.result);
    }
}

// launch() reflects the settings of the moment: the second setNetLaunch() replaces the first, and
// no endpoint is opened by either call.
TEST_F(NetScript, LaunchReadsTheCommandLine) {
    setNetLaunch("client", "127.0.0.1:5000", 40000, 16);
    EXPECT_EQ(run("_vuvoziNet.launch()"), R"({"role":"client","address":"127.0.0.1:5000","port":40000,"maxClients":16})");
    setNetLaunch("server", "", 4567, 8);
    EXPECT_EQ(run("_vuvoziNet.launch()"), R"({"role":"server","address":"","port":4567,"maxClients":8})");
}

// The cnet client sends raw bytes, so the test sets the tag byte itself and checks what the script
// makes of it: 0 yields an ArrayBuffer, anything else a string.
TEST_F(NetScript, ServerScriptUnframesWhatAPeerSends) {
    ASSERT_EQ(run("_vuvoziNet.listen(" + std::to_string(port) + ", 4)"), "true");
    // Mode 2 is a server, and its state is 2 as soon as listen() returns; a client goes through
    // state 1 first.
    EXPECT_EQ(run("[_vuvoziNet.mode(), _vuvoziNet.state()]"), "[2,2]");
    nettest::NetLibrary library;
    cnetClient* client = cnetClientCreate();
    ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(port).c_str(), 1, nullptr));
    ASSERT_TRUE(pollUntil(1, nullptr, client));
    // The script's connect record can come before the client has read the server's welcome. The
    // client's own state is awaited too, before it sends.
    nettest::Pump peer(nullptr, {client});
    ASSERT_TRUE(peer.until([&] { return cnetClientState(client) == CNET_STATE_CONNECTED; }));
    struct Case {
        const char* what;
        int channel;
        std::vector<uint8_t> framed;
    };
    const Case cases[] = {
        {"text", 0, {1, 'h', 'i'}},
        {"empty text", 0, {1}},
        {"empty bytes", 1, {0}},
        {"bytes", 1, {0, 1, 2, 255}},
        {"no payload at all (skipped)", 0, {}},
        {"invalid UTF-8", 0, {1, 0xff, 'a'}},
        {"any non-zero tag is text", 0, {7, 'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cnetClientSend(client, c.channel, c.framed.data(), static_cast<int>(c.framed.size())));
    }
    // One connect record and six messages: of the seven cases, the one without even a tag byte
    // gives no record. The connect record has 0 in its third entry, so the filter for channel 0
    // picks it up as well. In the expected text the escape \xBD is split from the letter a, which
    // would otherwise be read as another hex digit.
    ASSERT_TRUE(pollUntil(7, nullptr, client));
    // In order within a channel; the two channels are independent of each other.
    EXPECT_EQ(run("got.filter(function (r) { return r[2] === 0; })"),
              "[[1,0,0,null],[3,0,0,\"hi\"],[3,0,0,\"\"],[3,0,0,\"\xEF\xBF\xBD" "a\"],[3,0,0,\"x\"]]");
    EXPECT_EQ(run("got.filter(function (r) { return r[2] === 1; })"),
              "[[3,0,1,\"bytes:\"],[3,0,1,\"bytes:1,2,255\"]]");
    EXPECT_EQ(run("Object.keys(_vuvoziNet.clientInfo(0))"), R"(["rtt","loss","sentKbps","receivedKbps"])");
    // Only slot 0 is taken, so a free slot answers null even while the server is up.
    EXPECT_EQ(run("_vuvoziNet.clientInfo(1)"), "null");

    // The kick reaches the script as an ordinary record on a later poll: event 2, slot 0, and
    // reason 3, the code that reasonString names "kicked" in the server's table.
    run("_vuvoziNet.kick(0)");
    ASSERT_TRUE(pollUntil(8, nullptr, client));
    EXPECT_EQ(run("got[7]"), "[2,0,3,null]");
    cnetClientDestroy(client);
}

// The opposite direction: the script sends and the client sees the framed bytes. Payloads of sends
// that returned true are collected in order and compared with what arrived.
TEST_F(NetScript, ScriptSendsFramedPayloads) {
    ASSERT_EQ(run("_vuvoziNet.listen(" + std::to_string(port) + ", 4)"), "true");
    nettest::NetLibrary library;
    cnetClient* client = cnetClientCreate();
    ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(port).c_str(), 1, nullptr));
    ASSERT_TRUE(pollUntil(1, nullptr, client));
    struct Case {
        const char* script;
        const char* result;
        std::vector<uint8_t> framed;  // what the peer receives when the send succeeds
    };
    // 1023 letters and the tag fill the 1024 bytes of a message exactly. One letter more makes
    // 1025, which would need a block, and channel 1 carries none.
    const std::vector<uint8_t> text1023 = [] {
        std::vector<uint8_t> v(1024, 'a');
        v[0] = 1;
        return v;
    }();
    // Views send their own window, not the whole buffer: subarray(1, 3) of 9, 8, 7, 6 leaves as 8,
    // 7. The Uint16Array goes out in memory order, low byte first. Channel 4294967296 is 2 to the
    // power 32 and wraps to 0, so it is accepted. An object that merely inherits from
    // DataView.prototype is no view and is refused.
    const Case cases[] = {
        {"_vuvoziNet.send(0, 0, '')", "true", {1}},
        {"_vuvoziNet.send(0, 0, new Uint8Array(0))", "true", {0}},
        {"_vuvoziNet.send(0, 0, new ArrayBuffer(0))", "true", {0}},
        {"_vuvoziNet.send(0, 0, '\\u00e9')", "true", {1, 0xc3, 0xa9}},
        {"_vuvoziNet.send(0, 1, 'a'.repeat(1023))", "true", text1023},
        {"_vuvoziNet.send(0, 1, 'a'.repeat(1024))", "false", {}},
        {"_vuvoziNet.send(0, 0, new Uint8Array([9, 8, 7, 6]).subarray(1, 3))", "true", {0, 8, 7}},
        {"_vuvoziNet.send(0, 0, new Uint16Array([0x0201]))", "true", {0, 1, 2}},
        {"_vuvoziNet.send(0, 0, new Uint8Array([5, 6]).buffer)", "true", {0, 5, 6}},
        {"_vuvoziNet.send(0, 0, new DataView(new Uint8Array([9, 8, 7, 6]).buffer, 1, 2))", "true", {0, 8, 7}},
        {"_vuvoziNet.send(0, 0, Object.create(DataView.prototype))", "false", {}},
        {"_vuvoziNet.send(1, 0, 'to nobody')", "false", {}},
        {"_vuvoziNet.send(-1, 0, 'to nobody')", "false", {}},
        {"_vuvoziNet.send(0, 2, 'third channel')", "false", {}},
        {"_vuvoziNet.send(0, 4294967296, 'x')", "true", {1, 'x'}},
        {"_vuvoziNet.send(0, 0, 'x'.repeat(65536))", "false", {}},
    };
    std::vector<std::vector<uint8_t>> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.result);
        if (std::string(c.result) == "true") expected.push_back(c.framed);
    }
    // The upper limit on channel 0: 65535 letters and the tag make 65536 bytes, the largest block,
    // while the last row of the table is one byte over.
    EXPECT_EQ(run("_vuvoziNet.send(0, 0, 'x'.repeat(65535))"), "true");
    expected.push_back(std::vector<uint8_t>(65536, 'x'));
    // The first of the 65536 letters gives way to the text tag, which leaves the 65535 that were
    // sent.
    expected.back()[0] = 1;
    nettest::Pump peer(nullptr, {client});
    ASSERT_TRUE(peer.until([&] {
        // Polling inside the wait is what moves the script's endpoint; without it the queued sends
        // would not go out.
        run("pollAll()");
        return peer.clients[0].messages().size() >= expected.size();
    }));
    std::vector<std::vector<uint8_t>> received;
    for (const Rec& r : peer.clients[0].messages()) received.push_back(r.bytes);
    // Channel 1 is unordered with respect to channel 0: compare as sets of payloads. (GCC 12 at -O3
    // takes the byte vectors' comparison for a read past any object: a false -Wstringop-overread.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    EXPECT_EQ(received, expected);
    cnetClientDestroy(client);
}

// A view whose bytes are gone (its buffer transferred, or a DataView past the end of a buffer that
// shrank) and a slot or channel that is no number are refused with one line, not sent as an empty
// payload on channel 0; views that are empty while their buffer lives still send.
TEST_F(NetScript, SendRefusesViewsWithoutBytesAndNonFiniteNumbers) {
    ASSERT_EQ(run("_vuvoziNet.listen(" + std::to_string(port) + ", 4)"), "true");
    nettest::NetLibrary library;
    cnetClient* client = cnetClientCreate();
    ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(port).c_str(), 1, nullptr));
    ASSERT_TRUE(pollUntil(1, nullptr, client));
    // transferred() takes the buffer away from under a view. shrunk() cuts a buffer from 8 to 4
    // bytes: a view fixed at 8 bytes, or one starting at 6, then lies outside it, while a DataView
    // made without a length from offset 0 follows it down to 4 bytes.
    exec(R"(
        globalThis.transferred = function (make) { var b = new ArrayBuffer(8); var v = make(b); b.transfer(); return v; };
        globalThis.shrunk = function (make) {
          var b = new ArrayBuffer(8, { maxByteLength: 16 }); var v = make(b); b.resize(4); return v;
        };)");
    std::vector<std::pair<int, std::string>> logged;
    pkgSetLogSink([&](int level, const char* text) { logged.emplace_back(level, text); });
    // The four texts need names that last as long as the table, because its rows keep only their
    // c_str() pointers.
    const std::string detached = "[net] send refused: the payload's buffer was transferred or detached";
    const std::string outside = "[net] send refused: the payload's DataView lies outside its buffer, which shrank";
    const std::string channel = "[net] send refused: the channel is not a finite number";
    const std::string target = "[net] send refused: the target slot is not a finite number";
    struct Case {
        const char* script;
        const char* line;               // the one line of a refusal; null when it is sent
        std::vector<uint8_t> framed;    // what the peer receives when it is sent
    };
    // Slot and channel are converted as script numbers: undefined and 'one' become NaN and are
    // refused like Infinity, whereas the string '0' becomes 0 and is sent.
    const Case cases[] = {
        {"_vuvoziNet.send(0, 0, transferred(function (b) { return new DataView(b); }))", detached.c_str(), {}},
        {"_vuvoziNet.send(0, 0, transferred(function (b) { return new Uint8Array(b, 2); }))", detached.c_str(), {}},
        {"_vuvoziNet.send(0, 0, transferred(function (b) { return b; }))", detached.c_str(), {}},
        {"_vuvoziNet.send(0, 0, shrunk(function (b) { return new DataView(b, 0, 8); }))", outside.c_str(), {}},
        {"_vuvoziNet.send(0, 0, shrunk(function (b) { return new DataView(b, 6); }))", outside.c_str(), {}},
        {"_vuvoziNet.send(0, NaN, 'x')", channel.c_str(), {}},
        {"_vuvoziNet.send(0, Infinity, 'x')", channel.c_str(), {}},
        {"_vuvoziNet.send(0, undefined, 'x')", channel.c_str(), {}},
        {"_vuvoziNet.send(0, 'one', 'x')", channel.c_str(), {}},
        {"_vuvoziNet.send(NaN, 0, 'x')", target.c_str(), {}},
        {"_vuvoziNet.send(-Infinity, 0, 'x')", target.c_str(), {}},
        // Still sent: views that are empty, or that follow their buffer as it shrinks.
        {"_vuvoziNet.send(0, 0, shrunk(function (b) { new Uint8Array(b).set([1, 2, 3, 4]); return new DataView(b); }))",
         nullptr, {0, 1, 2, 3, 4}},
        {"_vuvoziNet.send(0, 0, new DataView(new ArrayBuffer(0)))", nullptr, {0}},
        {"_vuvoziNet.send(0, 0, new DataView(new ArrayBuffer(8), 8))", nullptr, {0}},
        {"_vuvoziNet.send(0, 0, new DataView(new ArrayBuffer(8), 2, 0))", nullptr, {0}},
        {"_vuvoziNet.send('0', '0', 'y')", nullptr, {1, 'y'}},
    };
    std::vector<std::vector<uint8_t>> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Emptied for each row, so that the comparison below proves exactly one line for a refusal
        // and none for a send.
        logged.clear();
        EXPECT_EQ(run(c.script), c.line ? "false" : "true");
        if (c.line) {
            EXPECT_EQ(logged, (std::vector<std::pair<int, std::string>>{{3, c.line}}));
        } else {
            EXPECT_TRUE(logged.empty());
            expected.push_back(c.framed);
        }
    }
    // The sink holds a reference to `logged`, so it is removed before that vector goes out of
    // scope.
    pkgSetLogSink({});
    // A payload over the limit: the line counts the tag byte, and says what a payload may take.
    nettest::NetLibrary::lines().clear();
    // 65536 letters and the tag make 65537 bytes. This line is read from the lines NetLibrary
    // gathers, since the log sink is already gone.
    EXPECT_EQ(run("_vuvoziNet.send(0, 0, 'x'.repeat(65536))"), "false");
    EXPECT_EQ(nettest::NetLibrary::lines(),
              std::vector<std::string>{"cnet: server: send of 65537 bytes refused: channel 0 takes at most 65536, tag "
                                       "byte included (a payload of at most 65535; client 0; logged once per "
                                       "connection)\n"});
    nettest::Pump peer(nullptr, {client});
    ASSERT_TRUE(peer.until([&] {
        run("pollAll()");
        return peer.clients[0].messages().size() >= expected.size();
    }));
    // Pumps on for a moment after the last expected payload, so that one sent in spite of a
    // refusal would still arrive and break the comparison.
    peer.run(0.1);
    run("pollAll()");
    std::vector<std::vector<uint8_t>> received;
    for (const Rec& r : peer.clients[0].messages()) received.push_back(r.bytes);
    // No sorting is needed here: each accepted row uses channel 0, which keeps the order of
    // sending.
    EXPECT_EQ(received, expected);
    cnetClientDestroy(client);
}

// The roles are swapped: a cnet server listens and the script is the client.
TEST_F(NetScript, ClientScriptConnectsAndDisconnects) {
    nettest::NetLibrary library;
    cnetServer* server = cnetServerCreate(nettest::loopback(port).c_str(), 4, nullptr);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(run("_vuvoziNet.connect('" + nettest::loopback(port) + "')"), "true");
    // Mode 1 is a client. State 1 lasts until the server has answered, so connect() returning true
    // does not yet mean connected.
    EXPECT_EQ(run("[_vuvoziNet.mode(), _vuvoziNet.state()]"), "[1,1]");
    ASSERT_TRUE(pollUntil(1, server, nullptr));
    EXPECT_EQ(run("got[0]"), "[1,0,0,null]");
    EXPECT_EQ(run("_vuvoziNet.state()"), "2");
    // On a client every slot names its own connection.
    EXPECT_EQ(run("Object.keys(_vuvoziNet.clientInfo(17))"), R"(["rtt","loss","sentKbps","receivedKbps"])");
    // A client has one peer, so the slot is ignored: 12345 still reaches the server, framed with
    // the text tag like a server's own sends.
    EXPECT_EQ(run("_vuvoziNet.send(12345, 0, 'up')"), "true");
    nettest::Pump peer(server, {});
    ASSERT_TRUE(peer.until([&] {
        run("pollAll()");  // the endpoint sends what is queued when it is pumped
        return !peer.server.messages().empty();
    }));
    EXPECT_EQ(peer.server.messages()[0].bytes, (std::vector<uint8_t>{1, 'u', 'p'}));
    run("_vuvoziNet.disconnect()");
    // disconnect() drops the state to 0 at once but leaves the mode at 1, so the script can still
    // poll the record of its own disconnect.
    EXPECT_EQ(run("[_vuvoziNet.mode(), _vuvoziNet.state()]"), "[1,0]");
    ASSERT_TRUE(pollUntil(2, server, nullptr));
    // The slot is 0 again and the reason is 1, taken from the client's table and not the server's.
    EXPECT_EQ(run("got[1]"), "[2,0,1,null]");
    cnetServerDestroy(server);
}

}  // namespace
