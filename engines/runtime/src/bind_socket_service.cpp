// The hand-written methods of `_vuvoziSocket` and `_vuvoziService`: opening and closing tell the
// current world which connections and sessions it owns, so its teardown closes what it left open.
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/host_objects.h>
#include <runtime/jsb.h>
#include <runtime/values.h>
#include <runtime/worlds.h>
#include <vuvozi/host.gen.h>

#include <string>

namespace {

// Null when there is no host or it has no socket table. Callers test the table and then the
// function they need, since either may be missing.
const HostSocket* socketTable() {
    const HostServices* h = host();
    return h ? h->socket : nullptr;
}

const HostService* serviceTable() {
    const HostServices* h = host();
    return h ? h->service : nullptr;
}

/// The connection or session id; -1 (no connection) for a number past the 32-bit ids.
int32_t idArg(const jsb::Args& args, const char* call) {
    int32_t id = 0;
    // A failed conversion becomes -1, and the callers carry on with that id.
    if (args.count && !jsb::toId(args.ctx, args[0], call, id)) return -1;
    return id;
}

// Only a missing or non-function onMessage throws. A host without sockets, a refused URL and a
// failed open are reported to the script as -1.
JSValueRef socket_open(const jsb::Args& args) {
    if (args.count < 2 || !jsb::isFunction(args[1])) return jsb::throwType("_vuvoziSocket.open: onMessage must be a function");
    const HostSocket* t = socketTable();
    if (!t || !t->open) return jsb::makeNumber(-1);
    jsb::Str url(args.ctx, args[0]);
    // Checked before args.callback() makes a cell, so a refusal leaves nothing to release.
    if (!jsb::refuseName(url, "_vuvoziSocket.open", "URL", false).empty()) return jsb::makeNumber(-1);
    int32_t id = t->open(url.c_str(), jsb::cellToInt(args.callback(1)));
    // A negative id means no connection was opened, so the world gets nothing to close at
    // teardown. Id 0 is a valid connection.
    if (id >= 0) worldTrackSocket(id);
    return jsb::makeNumber(id);
}

JSValueRef socket_close(const jsb::Args& args) {
    const int32_t id = idArg(args, "_vuvoziSocket.close");
    // The world gives up the id before the host closes it, and does so even when the host has no
    // close function.
    worldUntrackSocket(id);
    if (const HostSocket* t = socketTable(); t && t->close) t->close(id);
    return jsb::jsc::g_undefined;
}

JSValueRef service_open(const jsb::Args& args) {
    if (args.count < 3 || !jsb::isFunction(args[2]))
        return jsb::throwType("_vuvoziService.open: onEvent must be a function");
    const HostService* t = serviceTable();
    if (!t || !t->open) return jsb::makeNumber(-1);
    jsb::Str name(args.ctx, args[0]);
    jsb::Str config(args.ctx, args[1]);
    if (!jsb::refuseName(name, "_vuvoziService.open", "name", true).empty()) return jsb::makeNumber(-1);
    // The cell is kept as a pointer, not only as the integer given to the host, so that a failed
    // open can undo it below.
    jsb::HeapCell* cell = args.callback(2);
    // A config without text data reaches the host as an empty JSON object, so the host gets a
    // string in either case.
    int32_t id = t->open(name.c_str(), config.data ? config.c_str() : "{}", jsb::cellToInt(cell));
    if (id < 0) {
        // The registry did not take the cell.
        jsb::unprotect(cell->value);
        // The protection has to be dropped first, because cell->value cannot be read after the
        // delete.
        delete cell;
        return jsb::makeNumber(-1);
    }
    // Reached only with an id of 0 or more, so the world records just the sessions that opened.
    worldTrackService(id);
    return jsb::makeNumber(id);
}

JSValueRef service_close(const jsb::Args& args) {
    const int32_t id = idArg(args, "_vuvoziService.close");
    worldUntrackService(id);
    if (const HostService* t = serviceTable(); t && t->close) t->close(id);
    return jsb::jsc::g_undefined;
}

JSValueRef service_version(const jsb::Args& args) {
    jsb::Str name(args.ctx, args[0]);
    // 0 is the answer for a missing or refused name and for a host without services, so a script
    // can test the result as a plain yes or no.
    if (!name.data || !jsb::refuseName(name, "_vuvoziService.version", "name", true).empty()) return jsb::makeNumber(0);
    const HostService* t = serviceTable();
    if (!t) return jsb::makeNumber(0);
    // The version function wins when the host has one: a reported 3 is returned as 3. A host that
    // has only the supported function gives 1 for a known service and 0 otherwise.
    if (t->version) return jsb::makeNumber(t->version(name.c_str()));
    return jsb::makeNumber(t->supported && t->supported(name.c_str()) ? 1 : 0);
}

JSValueRef service_call(const jsb::Args& args) {
    if (args.count < 4 || !jsb::isFunction(args[3]))
        return jsb::throwType("_vuvoziService.call: onComplete must be a function");
    // The check above has ensured at least four arguments, so a count of exactly 4 means that
    // args[4] does not exist.
    if (args.count == 4 || !jsb::isFunction(args[4]))
        return jsb::throwType("_vuvoziService.call: onError must be a function");
    jsb::Str method(args.ctx, args[1]);
    NuValue value;
    std::string error;
    // Arguments that cannot be converted throw here, before either callback cell is made.
    if (!readValue(args[2], value, error)) return jsb::throwType(("_vuvoziService.call: args: " + error).c_str());
    const HostService* t = serviceTable();
    if (!t || !t->call) return jsb::jsc::g_undefined;
    if (std::string line = jsb::refuseName(method, "_vuvoziService.call", "method", true); !line.empty()) {
        // The refusal goes to onError as an error value. onComplete will not be called for this
        // request, so its cell is freed.
        dispatchHeapCall(jsb::cellToInt(args.callback(4)), {NuValue(NuError{std::move(line)})});
        jsFree(jsb::cellToInt(args.callback(3)));
        return jsb::jsc::g_undefined;
    }
    // The host gets a pointer to a local value that dies when this method returns, so it must copy
    // whatever it needs for a later answer.
    t->call(idArg(args, "_vuvoziService.call"), method.c_str(), &value,
            jsb::cellToInt(args.callback(3)), jsb::cellToInt(args.callback(4)));
    return jsb::jsc::g_undefined;
}

constexpr jsb::Entry socket_custom[] = {
    {"open", 2, jsb::trampoline<socket_open>, nullptr},
    {"close", 1, jsb::trampoline<socket_close>, nullptr},
};

constexpr jsb::Entry service_custom[] = {
    {"open", 3, jsb::trampoline<service_open>, nullptr},
    {"close", 1, jsb::trampoline<service_close>, nullptr},
    {"version", 1, jsb::trampoline<service_version>, nullptr},
    {"call", 5, jsb::trampoline<service_call>, nullptr},
};

}  // namespace

void host_socket_custom(JSValueRef object) { jsb::install(object, socket_custom); }
void host_service_custom(JSValueRef object) { jsb::install(object, service_custom); }
