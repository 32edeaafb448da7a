#include "fake_host.h"

#include <runtime/host.h>

#include <cstdio>
#include <map>

namespace rttest {
namespace {

// Set once the shared host's services are registered, so later calls skip the registration.
FakeHost* g_installed = nullptr;
FakeHost* g_recorder = nullptr;  // the newest live FakeHost

// With no live instance the line is simply dropped, so a late UI call does no harm.
void record(std::string line) {
    if (g_recorder) g_recorder->uiCalls.push_back(std::move(line));
}

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

// A function-local static is built on first use, so it is ready even when called during static
// initialisation. Entries are never removed: a reused address keeps its old name until it is named
// again.
std::map<void*, std::string>& names() {
    static std::map<void*, std::string> n;
    return n;
}

// Separates a null node ("null") from one that was never named ("?"), so expected lines stay free
// of raw addresses.
std::string nodeName(void* node) {
    if (!node) return "null";
    auto it = names().find(node);
    return it == names().end() ? "?" : it->second;
}

void nameNode(void* node, const char* name) { names()[node] = name; }

// Hands recording back to the instance that was active before. This holds only if instances are
// destroyed in reverse order of creation, as nested scopes do.
FakeHost::~FakeHost() { g_recorder = mPrevious; }

// mPrevious takes the old recorder in the initialiser, before the body replaces it.
FakeHost::FakeHost() : mPrevious(g_recorder) {
    g_recorder = this;
    ui.nodeFactory = [](void* n, const char* type, void*, int32_t) { record("nodeFactory " + nodeName(n) + " " + text(type)); };
    ui.setPropertyString = [](void* n, const char* k, const char* v) {
        record("setPropertyString " + nodeName(n) + " " + text(k) + " " + text(v));
    };
    ui.setPropertyInt = [](void* n, const char* k, int32_t v) {
        record("setPropertyInt " + nodeName(n) + " " + text(k) + " " + std::to_string(v));
    };
    ui.setFlags = [](void* n, uint32_t f) { record("setFlags " + nodeName(n) + " " + std::to_string(f)); };
    ui.insertNode = [](void* p, void* c, uint16_t i) {
        record("insertNode " + nodeName(p) + " " + nodeName(c) + " " + std::to_string(i));
    };
    ui.removeNode = [](void* p, void* c) { record("removeNode " + nodeName(p) + " " + nodeName(c)); };
    ui.releaseNode = [](void* n) { record("releaseNode " + nodeName(n)); };
    ui.openView = [](uint8_t k, void* n, int32_t id, const char* a, const char* b, bool f) {
        record("openView " + std::to_string(k) + " " + nodeName(n) + " " + std::to_string(id) + " " + text(a) + " " +
               text(b) + " " + std::to_string(f));
    };
    ui.dropView = [](uint8_t k, void* n, int32_t id) {
        record("dropView " + std::to_string(k) + " " + nodeName(n) + " " + std::to_string(id));
    };
    ui.closeView = [] { record("closeView"); };
    ui.layerOpen = [](void* n, bool f) { record("layerOpen " + nodeName(n) + " " + std::to_string(f)); };
    ui.layerClose = [](void* n) { record("layerClose " + nodeName(n)); };
    ui.registerFont = [](const char*, const char*, int32_t, int32_t, HostCell, HostCell) { record("registerFont"); };
    ui.showToast = [](const char* m, int32_t) { record("showToast " + text(m)); };
    ui.getButtonPressed = [](void* n) {
        record("getButtonPressed " + nodeName(n));
        return false;
    };
    ui.getTextValue = [](void* n) -> char* {
        record("getTextValue " + nodeName(n));
        return nullptr;
    };
    ui.vlistScroll = [](void* n, float o, bool a) {
        // The %g format gives short numbers, 12.5 or 100, where std::to_string would print six
        // decimals.
        char buf[64];
        snprintf(buf, sizeof buf, " %g %d", o, a ? 1 : 0);
        record("vlistScroll " + nodeName(n) + buf);
    };
    ui.pagerCommand = [](void* n, const char* c, bool f) {
        record("pagerCommand " + nodeName(n) + " " + text(c) + " " + std::to_string(f));
    };
    ui.pagerShowPage = [](void* n, void* p, bool f) {
        record("pagerShowPage " + nodeName(n) + " " + nodeName(p) + " " + std::to_string(f));
    };
    ui.pagerDropPage = [](void* n, void* p) { record("pagerDropPage " + nodeName(n) + " " + nodeName(p)); };
    // Flags print as 1 or 0 and the byte as a number, not a character: 4, true, 0 and a node named
    // n1 give "touchHandler 4 1 0 n1".
    ui.touchHandler = [](int32_t p, bool f, uint8_t b, void* n) {
        record("touchHandler " + std::to_string(p) + " " + std::to_string(f) + " " + std::to_string(b) + " " +
               nodeName(n));
    };
    ui.longPressHandler = [](int32_t p, void* n) { record("longPressHandler " + std::to_string(p) + " " + nodeName(n)); };

    // The callback cells are ignored here and in fetch.request, so script waiting for either gets
    // no answer.
    gl.createTexture = [](uint32_t, uint32_t, HostCell, HostCell) {};
    device.platform = "desktop";
    device.language = "en";
    device.pixelRatio = 1.0;
    fetch.local = [](const char*) { return -1; };
    fetch.request = [](const char*, const char*, const char* const*, int32_t, const char*, size_t, const FetchFormEntry*, int32_t,
                       const char*, int32_t, HostCell, HostCell, HostCell) {};
    // The length is set to 0 along with the null result, so callers never read an uninitialised
    // size; the pointer must not be null.
    fetch.buffer = [](int32_t, bool, size_t* n) -> uint8_t* {
        *n = 0;
        return nullptr;
    };
    fetch.bufferSlice = [](int32_t, int32_t, int32_t, bool, size_t* n) -> uint8_t* {
        *n = 0;
        return nullptr;
    };
    fetch.systemBuffer = [](int32_t, size_t* n) -> uint8_t* {
        *n = 0;
        return nullptr;
    };
    socket.send = [](int32_t, const char*, size_t) {};
    // Every socket gets the id 1, so tests cannot tell two open sockets apart by it.
    socket.open = [](const char*, HostCell) { return 1; };
    socket.close = [](int32_t) {};

    // The table points into this very object, so it must stay at its address for as long as the
    // runtime uses the services.
    services.gl = &gl;
    services.ui = &ui;
    services.device = &device;
    services.fetch = &fetch;
    services.socket = &socket;
}

FakeHost& fakeHost() {
    static FakeHost host;
    if (!g_installed) {
        g_installed = &host;
        setHostServices(&host.services);
    }
    return host;
}

}  // namespace rttest
