/*
 * Builds the objects through which scripts reach the host, such as _vuvoziApp and _vuvoziFiles.
 * hostInstallGlobals has each one created at once or on first use; a create function collects rows
 * for what the host supports and usually passes the object to a hand-written installer. A script
 * call then runs a small function that checks and converts the arguments and calls the slot in the
 * host's table. Methods that answer later take two callbacks as cells and hand them to the host,
 * or answer through rejectLater when a path or name is refused.
 */
#include <runtime/host_objects.h>

#include "boot_globals.h"

#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/jsb.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using jsb::Args;
using jsb::Entry;

// ---- argument conversions shared by every generated method

/// TypeError "<method>: N argument(s) expected" when fewer were passed; null when enough.
JSValueRef needArgs(const Args& a, size_t n, const char* method) {
    // Counts what was passed and not what it is: an explicit undefined satisfies it. Callers
    // return a non-null result straight to the script.
    if (a.count >= n) return nullptr;
    return jsb::throwType((std::string(method) + ": " + std::to_string(n) + " argument(s) expected").c_str());
}

// Converts without refusing anything, for data and for values whose refusal must go to a callback.
jsb::Str text(const Args& a, size_t i) { return jsb::Str(a.ctx, a[i]); }

/// A text argument that names something (a path, URL or name): none, after one error line, when
/// it holds NUL or a lone surrogate (jsb::nameRefusal).
std::optional<jsb::Str> name(const Args& a, size_t i, const char* method, const char* what) {
    jsb::Str s(a.ctx, a[i]);
    // An empty answer from refuseName means the text is accepted. On refusal the caller skips the
    // host call and returns normally, so the script sees no exception.
    if (!jsb::refuseName(s, method, what, true).empty()) return std::nullopt;
    return s;
}

/// Null when the argument is missing, undefined or null.
struct OptionalText {
    OptionalText(const Args& a, size_t i) {
        JSValueRef v = a[i];
        if (i < a.count && !JSValueIsUndefined(a.ctx, v) && !JSValueIsNull(a.ctx, v)) str.emplace(a.ctx, v);
    }
    // The pointer lives as long as this object, so callers keep it in a local across the host
    // call. An empty string passed by the script stays "" and is not turned into null.
    const char* get() const { return str ? str->c_str() : nullptr; }
    std::optional<jsb::Str> str;
};

// Wraps as script does: -1 becomes 4294967295, 2.7 becomes 2 and NaN becomes 0.
uint32_t u32(const Args& a, size_t i) { return jsb::toUint32(a.ctx, a[i]); }
double number(const Args& a, size_t i) { return jsb::toNumber(a.ctx, a[i]); }
float float32(const Args& a, size_t i) { return static_cast<float>(jsb::toNumber(a.ctx, a[i])); }
bool flag(const Args& a, size_t i) { return jsb::toBool(a.ctx, a[i]); }

/// The onComplete and onReject cells of arguments i and j; both are checked before either is taken.
struct Callbacks {
    HostCell ok = 0;
    HostCell err = 0;
};
// Returns null on success and a TypeError otherwise, like needArgs. On success the two cells
// belong to the caller and must go to the host or to rejectLater, or they would stay allocated. On
// failure none was taken, so there is nothing to free.
JSValueRef takeCallbacks(const Args& a, size_t i, size_t j, const char* method, Callbacks& out) {
    if (!jsb::isFunction(a[i])) return jsb::throwType((std::string(method) + ": onComplete must be a function").c_str());
    if (!jsb::isFunction(a[j])) return jsb::throwType((std::string(method) + ": onReject must be a function").c_str());
    out.ok = jsb::cellToInt(a.callback(i));
    out.err = jsb::cellToInt(a.callback(j));
    return nullptr;
}

/// Answers a call refused before it reached the host: onReject(Error(line)) on a later frame.
void rejectLater(const Callbacks& c, const std::string& line) {
    // The queued call uses up the onReject cell. onComplete will never run, so its cell is freed
    // separately.
    dispatchHeapCall(c.err, {NuValue(NuError{line})});
    jsFree(c.ok);
}

JSValueRef undefined() { return jsb::jsc::g_undefined; }
JSValueRef boolean(bool b) { return b ? jsb::jsc::g_true : jsb::jsc::g_false; }

/// A host text result: "" for null; the host's copy is freed.
JSValueRef hostText(char* s) {
    // The script string is made before its source is freed. The host must have allocated the text
    // with malloc, as hostStrdup does; freeing null does nothing.
    JSValueRef v = jsb::makeString(s ? s : "");
    free(s);
    return v;
}

// These accessors do not test for a null table. The methods that use them exist only if the create
// function found the table. Asking host() at every call means a table the host swaps in takes
// effect at the next call.
const HostApp& app() { return *host()->app; }
const HostDevice& device() { return *host()->device; }
const HostFetch& fetchTable() { return *host()->fetch; }
const HostFiles& files() { return *host()->files; }
const HostSocket& socket() { return *host()->socket; }
const HostService& service() { return *host()->service; }
const HostInput& input() { return *host()->input; }
const HostMedia& media() { return *host()->media; }
const HostNotifications& notifications() { return *host()->notifications; }

/// Adds the row when its operation is set.
template <class Op>
void addIf(std::vector<Entry>& rows, Op op, const Entry& row) {
    // A slot the host left null gives no row, so the script finds no such method and can test for
    // it.
    if (op) rows.push_back(row);
}

/// A new object with the rows installed, then the hand-written installer.
JSValueRef makeObject(const std::vector<Entry>& rows, void (*custom)(JSValueRef)) {
    // The installer runs after the rows, so it receives an object that already has them. The
    // result is protected, and whoever asked for it releases it.
    JSValueRef object = jsb::newObject();
    if (!rows.empty()) jsb::install(object, rows.data(), rows.size());
    if (custom) custom(object);
    return object;
}

}  // namespace

// ---- _vuvoziApp

namespace gen_app {
// The methods here call their slot without a null test, relying on addIf to have left out the rows
// of missing ones.
JSValueRef state(const Args&) { return hostText(app().state()); }
JSValueRef isOnline(const Args&) { return boolean(app().isOnline()); }
JSValueRef openUrl(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziApp.openUrl")) return e;
    // A refused URL is logged and dropped; the script gets undefined either way.
    if (auto url = name(a, 0, "_vuvoziApp.openUrl", "URL")) app().openUrl(url->c_str());
    return undefined();
}
JSValueRef setOrientation(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziApp.setOrientation")) return e;
    if (auto o = name(a, 0, "_vuvoziApp.setOrientation", "orientation")) app().setOrientation(o->c_str());
    return undefined();
}
JSValueRef appVersion(const Args&) { return hostText(app().appVersion()); }
JSValueRef appBuild(const Args&) { return jsb::makeNumber(app().appBuild()); }
JSValueRef updateSource(const Args&) { return hostText(app().updateSource()); }
JSValueRef setUpdateSource(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziApp.setUpdateSource")) return e;
    auto source = name(a, 0, "_vuvoziApp.setUpdateSource", "source");
    // The && keeps a refused source from reaching the host. The script sees false both then and
    // when the host itself declines.
    return boolean(source && app().setUpdateSource(source->c_str()));
}
JSValueRef holdSplash(const Args&) { return boolean(app().holdSplash()); }
JSValueRef hideSplash(const Args&) {
    app().hideSplash();
    return undefined();
}
}  // namespace gen_app

JSValueRef host_app_create() {
    // The app table is optional but the object is not: without the table it holds just what
    // host_app_custom adds.
    std::vector<Entry> rows;
    if (const HostApp* t = host()->app) {
        // The number in a row is the method's argument count, and the last field is for a getter,
        // unused here.
        addIf(rows, t->state, {"state", 0, jsb::trampoline<gen_app::state>, nullptr});
        addIf(rows, t->isOnline, {"isOnline", 0, jsb::trampoline<gen_app::isOnline>, nullptr});
        addIf(rows, t->openUrl, {"openUrl", 1, jsb::trampoline<gen_app::openUrl>, nullptr});
        addIf(rows, t->setOrientation, {"setOrientation", 1, jsb::trampoline<gen_app::setOrientation>, nullptr});
        addIf(rows, t->appVersion, {"appVersion", 0, jsb::trampoline<gen_app::appVersion>, nullptr});
        addIf(rows, t->appBuild, {"appBuild", 0, jsb::trampoline<gen_app::appBuild>, nullptr});
        addIf(rows, t->updateSource, {"updateSource", 0, jsb::trampoline<gen_app::updateSource>, nullptr});
        addIf(rows, t->setUpdateSource, {"setUpdateSource", 1, jsb::trampoline<gen_app::setUpdateSource>, nullptr});
        addIf(rows, t->holdSplash, {"holdSplash", 0, jsb::trampoline<gen_app::holdSplash>, nullptr});
        addIf(rows, t->hideSplash, {"hideSplash", 0, jsb::trampoline<gen_app::hideSplash>, nullptr});
    }
    return makeObject(rows, host_app_custom);
}

// ---- _vuvoziDevice

namespace gen_device {
// The string belongs to the host's table, so unlike a hostText result it is not freed. A null one
// reads as "".
JSValueRef platform() { return jsb::makeString(device().platform ? device().platform : ""); }
JSValueRef language() { return jsb::makeString(device().language ? device().language : ""); }
JSValueRef pixelRatio() { return jsb::makeNumber(device().pixelRatio); }
JSValueRef setPreciseTouch(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.setPreciseTouch")) return e;
    device().setPreciseTouch(flag(a, 0));
    return undefined();
}
JSValueRef vibrate(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.vibrate")) return e;
    // The pattern travels as text and passes the same refusal test as a name; a refused one causes
    // no vibration.
    if (auto pattern = name(a, 0, "_vuvoziDevice.vibrate", "pattern")) device().vibrate(pattern->c_str());
    return undefined();
}
JSValueRef setStatsOverlay(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.setStatsOverlay")) return e;
    device().setStatsOverlay(flag(a, 0));
    return undefined();
}
JSValueRef statsOverlay(const Args&) { return boolean(device().statsOverlay()); }
JSValueRef setFrameRate(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.setFrameRate")) return e;
    // The number goes to the host as it is, with no range enforced here.
    device().setFrameRate(number(a, 0));
    return undefined();
}
JSValueRef setVsync(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.setVsync")) return e;
    device().setVsync(flag(a, 0));
    return undefined();
}
JSValueRef displayRefreshRate(const Args&) { return jsb::makeNumber(device().displayRefreshRate()); }
JSValueRef motionAvailable(const Args&) { return boolean(device().motionAvailable()); }
JSValueRef motionStart(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.motionStart")) return e;
    return boolean(device().motionStart(number(a, 0)));
}
JSValueRef motionStop(const Args&) {
    device().motionStop();
    return undefined();
}
JSValueRef motionSample(const Args&) {
    // The host fills eight floats, 32 bytes in all. Zeroing first means a value it leaves out
    // reads as 0. The script gets its own Float32Array, since this buffer ends with the call; no
    // sample gives null.
    float sample[8] = {};
    if (!device().motionSample(sample)) return jsb::jsc::g_null;
    return jsb::typedArrayCopy("Float32Array", sample, sizeof sample);
}
JSValueRef clipboardWrite(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.clipboardWrite")) return e;
    // Clipboard text is data, not a name, so it is not put through the refusal test. The converted
    // string ends with this statement, so the pointer is good only during the call.
    device().clipboardWrite(text(a, 0).c_str());
    return undefined();
}
JSValueRef clipboardRead(const Args& a) {
    if (JSValueRef e = needArgs(a, 2, "_vuvoziDevice.clipboardRead")) return e;
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 0, 1, "_vuvoziDevice.clipboardRead", c)) return e;
    // From here both cells are the host's to use or free.
    device().clipboardRead(c.ok, c.err);
    return undefined();
}
JSValueRef share(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziDevice.share")) return e;
    uint32_t id = u32(a, 0);
    // The text may be left out; missing, undefined and null all reach the host as a null pointer.
    OptionalText t(a, 1);
    device().share(id, t.get());
    return undefined();
}
JSValueRef openFilePicker(const Args& a) {
    // Three arguments are required although the row declares four, because the last is optional
    // and becomes null when absent.
    if (JSValueRef e = needArgs(a, 3, "_vuvoziDevice.openFilePicker")) return e;
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 0, 1, "_vuvoziDevice.openFilePicker", c)) return e;
    bool multiple = flag(a, 2);
    OptionalText t(a, 3);
    device().openFilePicker(c.ok, c.err, multiple, t.get());
    return undefined();
}
JSValueRef queryPermission(const Args& a) {
    if (JSValueRef e = needArgs(a, 3, "_vuvoziDevice.queryPermission")) return e;
    // Uses text and tests for refusal further down, since a refusal is reported through onReject
    // and the callbacks must be taken first.
    jsb::Str permission = text(a, 0);
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 1, 2, "_vuvoziDevice.queryPermission", c)) return e;
    // The script gets one of two outcomes for the same cells: the queued rejection or the host's
    // own answer. Doing both would use a cell twice.
    if (std::string line = jsb::refuseName(permission, "_vuvoziDevice.queryPermission", "name", true); !line.empty())
        rejectLater(c, line);
    else
        device().queryPermission(permission.c_str(), c.ok, c.err);
    return undefined();
}
JSValueRef requestPermission(const Args& a) {
    if (JSValueRef e = needArgs(a, 3, "_vuvoziDevice.requestPermission")) return e;
    jsb::Str permission = text(a, 0);
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 1, 2, "_vuvoziDevice.requestPermission", c)) return e;
    // Handled as in queryPermission: a refused name goes to onReject on a later frame and not to
    // the host.
    if (std::string line = jsb::refuseName(permission, "_vuvoziDevice.requestPermission", "name", true); !line.empty())
        rejectLater(c, line);
    else
        device().requestPermission(permission.c_str(), c.ok, c.err);
    return undefined();
}
JSValueRef openSettings(const Args&) {
    device().openSettings();
    return undefined();
}
}  // namespace gen_device

JSValueRef host_device_create() {
    const HostDevice* t = host()->device;
    if (!t) return jsb::jsc::g_undefined;  // the contract check makes this table required
    // These rows carry a getter and no function, so scripts read them as properties. The value is
    // fetched from the host's table at each read.
    std::vector<Entry> rows = {
        {"platform", 0, nullptr, jsb::getterTrampoline<gen_device::platform>},
        {"language", 0, nullptr, jsb::getterTrampoline<gen_device::language>},
        {"pixelRatio", 0, nullptr, jsb::getterTrampoline<gen_device::pixelRatio>},
    };
    using namespace gen_device;
    // The contract check does not cover the slots from here on, so each is tested before its
    // method is added.
    addIf(rows, t->setPreciseTouch, {"setPreciseTouch", 1, jsb::trampoline<setPreciseTouch>, nullptr});
    addIf(rows, t->vibrate, {"vibrate", 1, jsb::trampoline<vibrate>, nullptr});
    addIf(rows, t->setStatsOverlay, {"setStatsOverlay", 1, jsb::trampoline<setStatsOverlay>, nullptr});
    addIf(rows, t->statsOverlay, {"statsOverlay", 0, jsb::trampoline<statsOverlay>, nullptr});
    addIf(rows, t->setFrameRate, {"setFrameRate", 1, jsb::trampoline<setFrameRate>, nullptr});
    addIf(rows, t->setVsync, {"setVsync", 1, jsb::trampoline<setVsync>, nullptr});
    addIf(rows, t->displayRefreshRate, {"displayRefreshRate", 0, jsb::trampoline<displayRefreshRate>, nullptr});
    addIf(rows, t->motionAvailable, {"motionAvailable", 0, jsb::trampoline<motionAvailable>, nullptr});
    addIf(rows, t->motionStart, {"motionStart", 1, jsb::trampoline<motionStart>, nullptr});
    addIf(rows, t->motionStop, {"motionStop", 0, jsb::trampoline<motionStop>, nullptr});
    addIf(rows, t->motionSample, {"motionSample", 0, jsb::trampoline<motionSample>, nullptr});
    addIf(rows, t->clipboardWrite, {"clipboardWrite", 1, jsb::trampoline<clipboardWrite>, nullptr});
    addIf(rows, t->clipboardRead, {"clipboardRead", 2, jsb::trampoline<clipboardRead>, nullptr});
    // Declares two arguments, while the method itself insists on the first alone.
    addIf(rows, t->share, {"share", 2, jsb::trampoline<share>, nullptr});
    addIf(rows, t->openFilePicker, {"openFilePicker", 4, jsb::trampoline<openFilePicker>, nullptr});
    addIf(rows, t->queryPermission, {"queryPermission", 3, jsb::trampoline<queryPermission>, nullptr});
    addIf(rows, t->requestPermission, {"requestPermission", 3, jsb::trampoline<requestPermission>, nullptr});
    addIf(rows, t->openSettings, {"openSettings", 0, jsb::trampoline<openSettings>, nullptr});
    return makeObject(rows, nullptr);
}

// ---- _vuvoziFetch

namespace gen_fetch {
JSValueRef local(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziFetch.local")) return e;
    auto path = name(a, 0, "_vuvoziFetch.local", "path");
    // A refused path gives -1 without asking the host.
    return jsb::makeNumber(path ? fetchTable().local(path->c_str()) : -1);
}
}  // namespace gen_fetch

JSValueRef host_fetch_create() {
    if (!host()->fetch) return jsb::jsc::g_undefined;  // required by the contract check
    // No slot test is needed, because the contract check requires local.
    return makeObject({{"local", 1, jsb::trampoline<gen_fetch::local>, nullptr}}, host_fetch_custom);
}

// ---- _vuvoziFiles

namespace gen_files {
/// (path, onComplete, onReject) or (path, recursive, onComplete, onReject).
template <void (*HostFiles::*Op)(const char*, HostCell, HostCell)>
JSValueRef pathOp(const Args& a, const char* method) {
    // The slot is a template argument, so one body serves the operations with this signature, and
    // the method name is there for error texts. Too few arguments or a callback that is not a
    // function throw at once, before a cell is taken.
    if (JSValueRef e = needArgs(a, 3, method)) return e;
    jsb::Str path = text(a, 0);
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 1, 2, method, c)) return e;
    // A refused path is reported like a failed operation, through onReject, so the script needs a
    // single error path for bad paths and host failures.
    if (std::string line = jsb::refuseName(path, method, "path", true); !line.empty()) rejectLater(c, line);
    else (files().*Op)(path.c_str(), c.ok, c.err);
    return undefined();
}
template <void (*HostFiles::*Op)(const char*, bool, HostCell, HostCell)>
JSValueRef recursiveOp(const Args& a, const char* method) {
    // The flag in second place moves the callbacks to arguments 2 and 3, counting from 0, hence
    // four required arguments.
    if (JSValueRef e = needArgs(a, 4, method)) return e;
    jsb::Str path = text(a, 0);
    bool recursive = flag(a, 1);
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 2, 3, method, c)) return e;
    if (std::string line = jsb::refuseName(path, method, "path", true); !line.empty()) rejectLater(c, line);
    else (files().*Op)(path.c_str(), recursive, c.ok, c.err);
    return undefined();
}
// These wrappers give each operation the one-parameter form the trampoline takes.
JSValueRef readBytes(const Args& a) { return pathOp<&HostFiles::readBytes>(a, "_vuvoziFiles.readBytes"); }
JSValueRef readText(const Args& a) { return pathOp<&HostFiles::readText>(a, "_vuvoziFiles.readText"); }
JSValueRef remove(const Args& a) { return recursiveOp<&HostFiles::remove>(a, "_vuvoziFiles.remove"); }
JSValueRef mkdir(const Args& a) { return pathOp<&HostFiles::mkdir>(a, "_vuvoziFiles.mkdir"); }
JSValueRef list(const Args& a) { return recursiveOp<&HostFiles::list>(a, "_vuvoziFiles.list"); }
JSValueRef stat(const Args& a) { return pathOp<&HostFiles::stat>(a, "_vuvoziFiles.stat"); }
}  // namespace gen_files

JSValueRef host_files_create() {
    // Undefined tells hostInstallGlobals to leave the name out of the global object.
    if (!host()->files) return jsb::jsc::g_undefined;
    using namespace gen_files;
    // The rows need no slot test: hostValidate insists on these slots whenever the files table is
    // present.
    return makeObject({{"readBytes", 3, jsb::trampoline<readBytes>, nullptr},
                       {"readText", 3, jsb::trampoline<readText>, nullptr},
                       {"remove", 4, jsb::trampoline<remove>, nullptr},
                       {"mkdir", 3, jsb::trampoline<mkdir>, nullptr},
                       {"list", 4, jsb::trampoline<list>, nullptr},
                       {"stat", 3, jsb::trampoline<stat>, nullptr}},
                      host_files_custom);
}

// ---- _vuvoziStorage

JSValueRef host_storage_create() { return makeObject({}, host_storage_custom); }

// ---- _vuvoziSocket

namespace gen_socket {
JSValueRef send(const Args& a) {
    if (JSValueRef e = needArgs(a, 2, "_vuvoziSocket.send")) return e;
    int32_t id;
    // An id that toId does not accept ends the call with undefined and nothing is sent.
    if (!jsb::toId(a.ctx, a[0], "_vuvoziSocket.send", id)) return undefined();
    const jsb::Str message = text(a, 1);  // data: sent whole, NUL characters included
    socket().send(id, message.c_str(), message.length);
    return undefined();
}
}  // namespace gen_socket

JSValueRef host_socket_create() {
    if (!host()->socket) return jsb::jsc::g_undefined;  // required by the contract check
    return makeObject({{"send", 2, jsb::trampoline<gen_socket::send>, nullptr}}, host_socket_custom);
}

// ---- _vuvoziService

namespace gen_service {
JSValueRef supported(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziService.supported")) return e;
    auto service_ = name(a, 0, "_vuvoziService.supported", "name");
    // The underscore keeps the local from hiding the service() accessor used on the same line. A
    // refused name gives false without a call to the host.
    return boolean(service_ && service().supported(service_->c_str()));
}
}  // namespace gen_service

JSValueRef host_service_create() {
    if (!host()->service) return jsb::jsc::g_undefined;
    return makeObject({{"supported", 1, jsb::trampoline<gen_service::supported>, nullptr}}, host_service_custom);
}

// ---- _vuvoziInput

namespace gen_input {
JSValueRef key(const Args& a) {
    if (JSValueRef e = needArgs(a, 2, "_vuvoziInput.key")) return e;
    auto key = name(a, 0, "_vuvoziInput.key", "key name");
    // The second argument is converted only once the name has been accepted; a refused name reads
    // as false.
    return boolean(key && input().key(key->c_str(), u32(a, 1)));
}
JSValueRef read(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziInput.read")) return e;
    return jsb::makeNumber(input().read(u32(a, 0)));
}
JSValueRef setPointerLock(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziInput.setPointerLock")) return e;
    return boolean(input().setPointerLock(flag(a, 0)));
}
JSValueRef rumble(const Args& a) {
    if (JSValueRef e = needArgs(a, 4, "_vuvoziInput.rumble")) return e;
    // The two floats are passed on unclamped, so any limits are the host's to apply.
    return boolean(input().rumble(u32(a, 0), float32(a, 1), float32(a, 2), u32(a, 3)));
}
JSValueRef keyboardHeight(const Args&) { return jsb::makeNumber(input().keyboardHeight()); }
}  // namespace gen_input

JSValueRef host_input_create() {
    // As with the app object, a host without an input table still gets an object, holding what
    // host_input_custom installs.
    std::vector<Entry> rows;
    if (const HostInput* t = host()->input) {
        using namespace gen_input;
        addIf(rows, t->key, {"key", 2, jsb::trampoline<key>, nullptr});
        addIf(rows, t->read, {"read", 1, jsb::trampoline<read>, nullptr});
        addIf(rows, t->setPointerLock, {"setPointerLock", 1, jsb::trampoline<setPointerLock>, nullptr});
        addIf(rows, t->rumble, {"rumble", 4, jsb::trampoline<rumble>, nullptr});
        addIf(rows, t->keyboardHeight, {"keyboardHeight", 0, jsb::trampoline<keyboardHeight>, nullptr});
    }
    return makeObject(rows, host_input_custom);
}

// ---- _vuvoziMedia

namespace gen_media {
JSValueRef setVolume(const Args& a) {
    if (JSValueRef e = needArgs(a, 2, "_vuvoziMedia.setVolume")) return e;
    // The volume is narrowed to float but not clamped to a range.
    media().setVolume(u32(a, 0), float32(a, 1));
    return undefined();
}
JSValueRef time(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziMedia.time")) return e;
    return jsb::makeNumber(media().time(u32(a, 0)));
}
JSValueRef setTime(const Args& a) {
    if (JSValueRef e = needArgs(a, 2, "_vuvoziMedia.setTime")) return e;
    // Read as a double, unlike the volume. Near 20000 a float moves in steps of about 0.002, which
    // would blur a position far into a recording.
    media().setTime(u32(a, 0), number(a, 1));
    return undefined();
}
JSValueRef duration(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziMedia.duration")) return e;
    return jsb::makeNumber(media().duration(u32(a, 0)));
}
}  // namespace gen_media

JSValueRef host_media_create() {
    const HostMedia* t = host()->media;
    if (!t) return jsb::jsc::g_undefined;
    using namespace gen_media;
    // setVolume is required by the contract check once the media table exists, so it goes in
    // untested. The three below are optional.
    std::vector<Entry> rows = {{"setVolume", 2, jsb::trampoline<setVolume>, nullptr}};
    addIf(rows, t->time, {"time", 1, jsb::trampoline<time>, nullptr});
    addIf(rows, t->setTime, {"setTime", 2, jsb::trampoline<setTime>, nullptr});
    addIf(rows, t->duration, {"duration", 1, jsb::trampoline<duration>, nullptr});
    return makeObject(rows, host_media_custom);
}

// ---- _vuvoziNotifications

namespace gen_notifications {
JSValueRef schedule(const Args& a) {
    if (JSValueRef e = needArgs(a, 3, "_vuvoziNotifications.schedule")) return e;
    // The specification is passed on as data, without the refusal test that cancel applies to its
    // id.
    jsb::Str spec = text(a, 0);
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 1, 2, "_vuvoziNotifications.schedule", c)) return e;
    notifications().schedule(spec.c_str(), c.ok, c.err);
    return undefined();
}
JSValueRef cancel(const Args& a) {
    if (JSValueRef e = needArgs(a, 1, "_vuvoziNotifications.cancel")) return e;
    // A refused id is logged and nothing is cancelled; the script gets undefined in both cases.
    if (auto id = name(a, 0, "_vuvoziNotifications.cancel", "id")) notifications().cancel(id->c_str());
    return undefined();
}
JSValueRef cancelAll(const Args&) {
    notifications().cancelAll();
    return undefined();
}
JSValueRef pending(const Args& a) {
    if (JSValueRef e = needArgs(a, 2, "_vuvoziNotifications.pending")) return e;
    Callbacks c;
    if (JSValueRef e = takeCallbacks(a, 0, 1, "_vuvoziNotifications.pending", c)) return e;
    notifications().pending(c.ok, c.err);
    return undefined();
}
JSValueRef launchTap(const Args&) {
    char* s = notifications().launchTap();
    // The null test comes first because hostText would turn null into "", and the script could not
    // tell the absence of a tap from an empty text.
    return s ? hostText(s) : jsb::jsc::g_null;
}
}  // namespace gen_notifications

JSValueRef host_notifications_create() {
    if (!host()->notifications) return jsb::jsc::g_undefined;
    using namespace gen_notifications;
    // hostValidate requires all five slots when the table is present, so none is tested here.
    return makeObject({{"schedule", 3, jsb::trampoline<schedule>, nullptr},
                       {"cancel", 1, jsb::trampoline<cancel>, nullptr},
                       {"cancelAll", 0, jsb::trampoline<cancelAll>, nullptr},
                       {"pending", 2, jsb::trampoline<pending>, nullptr},
                       {"launchTap", 0, jsb::trampoline<launchTap>, nullptr}},
                      nullptr);
}

// ---- installing

void hostInstallGlobals(JSValueRef global, JSValueRef define) {
    // The present test must agree with the matching create function. If it said true where create
    // returns undefined, a deferred name would be defined for an object the host does not have.
    static const struct {
        const char* name;
        JSValueRef (*create)();
        bool startupReads;  // read by the system's start-up script: made at once in every world
        bool (*present)();  // whether create makes an object, answered without making it
    } kObjects[] = {
        {"_vuvoziApp", host_app_create, true, [] { return true; }},
        {"_vuvoziDevice", host_device_create, false, [] { return host()->device != nullptr; }},
        {"_vuvoziFetch", host_fetch_create, true, [] { return host()->fetch != nullptr; }},
        {"_vuvoziFiles", host_files_create, false, [] { return host()->files != nullptr; }},
        {"_vuvoziStorage", host_storage_create, false, [] { return true; }},
        {"_vuvoziSocket", host_socket_create, false, [] { return host()->socket != nullptr; }},
        {"_vuvoziService", host_service_create, false, [] { return host()->service != nullptr; }},
        {"_vuvoziInput", host_input_create, false, [] { return true; }},
        {"_vuvoziMedia", host_media_create, false, [] { return host()->media != nullptr; }},
        {"_vuvoziNotifications", host_notifications_create, false, [] { return host()->notifications != nullptr; }},
    };
    // If the global is not an object, nothing can be deferred or set; the objects are then created
    // and released again.
    const bool globalIsObject = JSValueIsObject(global_ctx, jsb::norm(global));
    for (const auto& o : kObjects) {
        // Deferral needs a define value, a global that is an object, and an entry not read at
        // start-up. With all that, _vuvoziApp and _vuvoziFetch are made now and the other eight
        // wait for first use.
        if (define && globalIsObject && !o.startupReads) {
            // An object this host does not have is never defined, so no script sees its name.
            if (o.present()) boot_globals::defineOnFirstUse(define, o.name, o.create, true);
            continue;
        }
        JSValueRef object = o.create();
        // A failed creation or a missing host table leaves the name unset, so scripts see it as
        // not defined.
        if (globalIsObject && !jsb::jsc::isMarker(object) && !JSValueIsUndefined(global_ctx, jsb::norm(object)))
            jsb::set(global, o.name, object);
        // Drops the protection from creation whether or not the object was set; after a successful
        // set the global keeps it alive.
        jsb::unprotect(object);
    }
}
