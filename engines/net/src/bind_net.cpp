// `_vuvoziNet`: the script's functions over the endpoint. Payloads travel framed: one tag byte
// (1 text, 0 bytes) and the body.
#include <net/net.h>

#include <net/cnet.h>
#include <runtime/jsb.h>
#include <core/log.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using jsb::jsc::g_false;
using jsb::jsc::g_null;
using jsb::jsc::g_true;
using jsb::jsc::g_undefined;

constexpr uint8_t kTagBytes = 0;
constexpr uint8_t kTagText = 1;

/// The one buffer send frames payloads in; it only grows.
std::vector<uint8_t> payload;

/// Integer arguments: ToUint32, read as a signed 32-bit value (-1 and 4294967295 both give -1).
int32_t intArg(const jsb::Args& args, size_t i) { return static_cast<int32_t>(jsb::toUint32(args.ctx, args[i])); }

/// ToUint32 of a number already read, as a signed 32-bit value (see intArg).
int32_t intOf(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

float floatArg(const jsb::Args& args, size_t i) { return static_cast<float>(jsb::toNumber(args.ctx, args[i])); }

JSValueRef boolean(bool b) { return b ? g_true : g_false; }

/// Frames tag and body in the payload buffer; false when the framed size can never be sent.
bool frame(uint8_t tag, const void* body, size_t size) {
    if (size >= static_cast<size_t>(CNET_MAX_BLOCK_SIZE)) return false;
    try {
        payload.resize(1 + size);
    } catch (const std::exception&) {
        return false;
    }
    payload[0] = tag;
    if (size > 0) memcpy(payload.data() + 1, body, size);
    return true;
}

/// Why a typed array, DataView or ArrayBuffer has no bytes to send although it may claim some: its
/// buffer was transferred or detached, or (a DataView) the buffer shrank below the range it views.
/// Null for any other value. The engine reports such a view as empty, which would send nothing.
const char* unusableView(JSContextRef ctx, JSValueRef value) {
    if (!JSValueIsObject(ctx, value)) return nullptr;
    JSObjectRef object = JSValueToObject(ctx, value, nullptr);
    const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, nullptr);
    JSObjectRef buffer = type == kJSTypedArrayTypeArrayBuffer ? object : nullptr;
    // A DataView reads as no typed array; only a real view has a buffer.
    if (!buffer) buffer = JSObjectGetTypedArrayBuffer(ctx, object, nullptr);
    if (!buffer) return nullptr;
    // A detached buffer has no bytes at all; an empty one still has its (empty) storage.
    if (!JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr)) return "the payload's buffer was transferred or detached";
    if (type != kJSTypedArrayTypeNone || JSObjectGetTypedArrayByteLength(ctx, object, nullptr) > 0) return nullptr;
    // A DataView out of its buffer's bounds answers 0 bytes, where reading its length throws.
    JSStringRef name = JSStringCreateWithUTF8CString("byteLength");
    JSValueRef thrown = nullptr;
    JSObjectGetProperty(ctx, object, name, &thrown);
    JSStringRelease(name);
    return thrown ? "the payload's DataView lies outside its buffer, which shrank" : nullptr;
}

/// A slot or channel argument that is no finite number (NaN, an infinity, undefined, a text that
/// is no number): ToUint32 would make it 0, a real slot and the reliable channel.
bool finiteArg(double value, const char* what) {
    if (std::isfinite(value)) return true;
    pkgLogf(3, "[net] send refused: the %s is not a finite number", what);
    return false;
}

JSValueRef js_send(const jsb::Args& args) {
    if (args.count < 3) return g_false;
    JSValueRef value = args[2];
    size_t body = 0;
    bool framed = false;
    if (const char* why = unusableView(args.ctx, value)) {
        pkgLogf(3, "[net] send refused: %s", why);
        return g_false;
    }
    // The payload is framed (copied) before the other arguments are converted: a conversion may
    // run script code, and the typed array's bytes are only valid until then.
    if (JSValueIsString(args.ctx, value)) {
        jsb::Str text(args.ctx, value);
        if (!text.data) {
            jsb::unprotect(jsb::jsc::takePending());
            return g_false;
        }
        body = text.length;
        framed = frame(kTagText, text.data, text.length);
    } else {
        jsb::View bytes = jsb::typedArrayBytes(value);
        if (!bytes.data && !bytes.unusable) bytes = jsb::arrayBufferOf(value);
        if (bytes.unusable) return jsb::throwUnusableView("_vuvoziNet.send", "payload");
        if (!bytes.data) return g_false;
        body = bytes.count;
        framed = frame(kTagBytes, bytes.data, bytes.count);
    }
    const double targetNumber = jsb::toNumber(args.ctx, args[0]);
    const double channelNumber = jsb::toNumber(args.ctx, args[1]);
    // The target matters only on a server: a client may pass anything.
    if ((cnetMode() == 2 && !finiteArg(targetNumber, "target slot")) || !finiteArg(channelNumber, "channel"))
        return g_false;
    const int32_t target = intOf(targetNumber);
    const int32_t channel = intOf(channelNumber);
    if (!framed) {
        // Too large for any channel: the transport refuses it by its size alone (and says so once
        // per connection) without reading any bytes.
        const size_t size = body >= static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : body + 1;
        return boolean(cnetSendBytes(target, channel, nullptr, static_cast<int>(size)));
    }
    return boolean(cnetSendBytes(target, channel, payload.data(), static_cast<int>(payload.size())));
}

JSValueRef js_poll(const jsb::Args&) {
    const int count = cnetPump();
    if (count == 0) return g_null;
    std::vector<JSValueRef> entries;
    std::vector<JSValueRef> held;  // made here and protected until the array holds them
    try {
        entries.reserve(static_cast<size_t>(count) * 4);
        held.reserve(static_cast<size_t>(count));
    } catch (const std::exception& e) {
        pkgLogf(3, "[net] poll: %s", e.what());
        return g_null;
    }
    for (int i = 0;; ++i) {
        const cnetRecord* r = cnetPolled(i);
        if (!r) break;
        if (r->kind == CNET_RECORD_MESSAGE) {
            if (r->size == 0) continue;
            const uint8_t* body = r->data + 1;
            const size_t bodySize = r->size - 1;
            JSValueRef value = r->data[0] != kTagBytes
                                   ? jsb::makeString(reinterpret_cast<const char*>(body), bodySize)
                                   : jsb::arrayBufferCopy(body, bodySize);
            held.push_back(value);
            entries.push_back(JSValueMakeNumber(global_ctx, r->kind));
            entries.push_back(JSValueMakeNumber(global_ctx, r->client));
            entries.push_back(JSValueMakeNumber(global_ctx, r->channel));
            entries.push_back(value);
        } else {
            entries.push_back(JSValueMakeNumber(global_ctx, r->kind));
            entries.push_back(JSValueMakeNumber(global_ctx, r->client));
            entries.push_back(JSValueMakeNumber(global_ctx, r->reason));
            entries.push_back(g_null);
        }
    }
    JSValueRef exception = nullptr;
    JSObjectRef array = JSObjectMakeArray(global_ctx, entries.size(), entries.data(), &exception);
    JSValueRef result = array ? jsb::protect(array) : g_null;
    for (JSValueRef v : held) jsb::unprotect(v);
    return result;
}

JSValueRef js_launch(const jsb::Args&) {
    cnetLaunch launch{};
    if (!cnetGetLaunch(&launch)) return g_null;
    JSValueRef object = jsb::newObject();
    JSValueRef role = jsb::makeString(launch.role, strlen(launch.role));
    JSValueRef address = jsb::makeString(launch.address, strlen(launch.address));
    jsb::set(object, "role", role);
    jsb::set(object, "address", address);
    jsb::set(object, "port", jsb::makeNumber(launch.port));
    jsb::set(object, "maxClients", jsb::makeNumber(launch.maxClients));
    jsb::unprotect(role);
    jsb::unprotect(address);
    return object;
}

JSValueRef js_listen(const jsb::Args& args) {
    if (args.count < 2) return g_false;
    return boolean(cnetListen(intArg(args, 0), intArg(args, 1)));
}

JSValueRef js_connect(const jsb::Args& args) {
    if (args.count < 1) return g_false;
    jsb::Str address(args.ctx, args[0]);
    if (!address.data) jsb::unprotect(jsb::jsc::takePending());
    return boolean(cnetConnect(address.c_str()));
}

JSValueRef js_disconnect(const jsb::Args&) {
    cnetDisconnect();
    return g_undefined;
}

JSValueRef js_kick(const jsb::Args& args) {
    if (args.count >= 1) cnetKick(intArg(args, 0));
    return g_undefined;
}

JSValueRef js_mode(const jsb::Args&) { return jsb::makeNumber(cnetMode()); }

JSValueRef js_state(const jsb::Args&) { return jsb::makeNumber(cnetState()); }

JSValueRef js_clientInfo(const jsb::Args& args) {
    if (args.count < 1) return g_null;
    cnetStats stats{};
    if (!cnetStatsOf(intArg(args, 0), &stats)) return g_null;
    JSValueRef object = jsb::newObject();
    jsb::set(object, "rtt", jsb::makeNumber(stats.rtt));
    jsb::set(object, "loss", jsb::makeNumber(stats.packetLoss));
    jsb::set(object, "sentKbps", jsb::makeNumber(stats.sentKbps));
    jsb::set(object, "receivedKbps", jsb::makeNumber(stats.receivedKbps));
    return object;
}

JSValueRef js_simulate(const jsb::Args& args) {
    if (args.count >= 3) cnetSimulate(floatArg(args, 0), floatArg(args, 1), floatArg(args, 2));
    return g_undefined;
}

JSValueRef js_reasonString(const jsb::Args& args) {
    if (args.count < 2) return jsb::makeString("", 0);
    const char* text = cnetReasonString(intArg(args, 0), jsb::toBool(args.ctx, args[1]) ? 1 : 0);
    return jsb::makeString(text, strlen(text));
}

// Written by hand: they frame and unframe payloads.
const jsb::Entry vuvoziNet_funcs[] = {
    {"send", 3, jsb::trampoline<js_send>, nullptr},
    {"poll", 0, jsb::trampoline<js_poll>, nullptr},
};

// One-to-one wrappers over the endpoint.
const jsb::Entry gen_net_entries[] = {
    {"launch", 0, jsb::trampoline<js_launch>, nullptr},
    {"listen", 2, jsb::trampoline<js_listen>, nullptr},
    {"connect", 1, jsb::trampoline<js_connect>, nullptr},
    {"disconnect", 0, jsb::trampoline<js_disconnect>, nullptr},
    {"kick", 1, jsb::trampoline<js_kick>, nullptr},
    {"mode", 0, jsb::trampoline<js_mode>, nullptr},
    {"state", 0, jsb::trampoline<js_state>, nullptr},
    {"clientInfo", 1, jsb::trampoline<js_clientInfo>, nullptr},
    {"simulate", 3, jsb::trampoline<js_simulate>, nullptr},
    {"reasonString", 2, jsb::trampoline<js_reasonString>, nullptr},
};
constexpr size_t gen_net_entries_count = sizeof gen_net_entries / sizeof gen_net_entries[0];
static_assert(gen_net_entries_count == 10);

}  // namespace

JSValueRef vuvoziNetHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, vuvoziNet_funcs);
    jsb::install(object, gen_net_entries, gen_net_entries_count);
    return object;
}
