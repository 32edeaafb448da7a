/*
 * Describes to the runtime a Linux machine without a screen: application state, device facts,
 * input, a UI table that shows nothing and a 3D table with a headless swap chain. fill() points
 * the caller's table at objects of this namespace, which therefore have to keep their addresses
 * while the runtime uses them. It also installs a file writer and a file reader for native code,
 * and both resolve their paths through files::localPath(). systemInfo_cb() reports to scripts the
 * same viewport that a 3D scene is opened with.
 */
#include "app/host_tables.h"

#include <canvas/ac.h>
#include <gl/cstatics.h>
#include <gl/gl.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <uiruntime/lookups.h>
#include <core/log.h>
#include <core/log_text.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "services/files/file_service.h"
#include "services/resources.h"
#include "services/texture_loads.h"
#include "app/version.h"

namespace host_tables {

HostApp app{};
HostDevice device{};
HostInput input{};
HostGL gl{};
HostUI nullUi{};

namespace {

// Gives out a hostStrdup() copy and not the literal, since the caller receives a writable char*.
char* appState() { return hostStrdup("active"); }

// The 3D layer's saves (statics, static geometry): written at once inside the file area, confined
// like every write.
bool writeInFileArea(const char* caller, const char* path, const uint8_t* bytes, size_t length, bool makeFolders) {
    const files::AreaPath at = files::localPath(path);
    files::Outcome out;
    if (at.error.empty()) {
        // The bytes are copied into a vector, so the caller's buffer is needed only during this
        // call. Both forms of the path go along, the resolved one and the one the caller gave.
        out = files::writeLocal(files::areaRoot(), at.path, path, std::vector<uint8_t>(bytes, bytes + length), false,
                                makeFolders ? files::MissingFolders::kMake : files::MissingFolders::kRefuse);
    } else {
        out.error = at.error;
    }
    if (!out.error.empty()) pkgLogf(3, "%s: %s", caller, out.error.c_str());
    // The file is forgotten under both names, as given and as resolved, so that later reads do not
    // get old contents. This happens after a failed write too, since that may already have touched
    // the file. A path refused by localPath() never got that far.
    if (at.error.empty()) {
        resources::forgetPath(path);
        resources::forgetFile(at.path);
    }
    return out.error.empty();
}
bool isOnline() { return true; }

}  // namespace

// Returns a malloc'd copy that passes to the caller, or null with the length left at 0. On failure
// the reason is written, cut to reasonSize, if a buffer was given.
uint8_t* readInFileArea(const char* path, size_t* outLength, char* reason, size_t reasonSize) {
    *outLength = 0;
    const auto refuse = [&](const std::string& why) -> uint8_t* {
        if (reason && reasonSize) snprintf(reason, reasonSize, "%s", why.c_str());
        return nullptr;
    };
    const files::AreaPath at = files::localPath(path);
    if (!at.error.empty()) return refuse(at.error);
    files::Outcome out = files::readLocal(files::areaRoot(), at.path, false);
    if (!out.error.empty()) return refuse(out.error);
    // A read can end without an error and still hold no bytes value. That is reported as a missing
    // file, while an empty file holds a value of length 0 and goes on.
    if (!out.value.is<NuValue::Bytes>()) return refuse(std::string(path) + ": no such file");
    const NuValue::Bytes& bytes = out.value.get<NuValue::Bytes>();
    // malloc(0) may return null, which would look like running out of memory. Asking for one byte
    // lets an empty file come back as a valid pointer with length 0.
    auto* copy = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (!copy) return refuse(std::string(path) + ": out of memory");
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    *outLength = bytes.size();
    return copy;
}

namespace {

bool inputKey(const char* name, uint32_t pad) { return name ? platform::isKeyDown(name, static_cast<int>(pad)) : false; }
double inputRead(uint32_t code) { return platform::inputRead(static_cast<int>(code)); }
bool inputSetPointerLock(bool on) { return platform::setPointerLock(on); }
double keyboardHeight() { return 0; }  // no on-screen keyboard

void onSceneOpen() {
    // The size is read when the scene opens and not when the table is filled, so the scene gets
    // whatever viewport start-up settled on.
    createSwapChainHeadless(g_width, g_height);
    pkgSetViewport(static_cast<unsigned>(g_width), static_cast<unsigned>(g_height));
    pkgPrintf("%s 3D scene opened (NOOP backend, %ux%u viewport)\n", platform::tag(), static_cast<unsigned>(g_width),
              static_cast<unsigned>(g_height));
}
void onSceneClosed() { pkgPrintf("%s 3D scene closed\n", platform::tag()); }

// The UI table: nothing is shown, so nothing happens; the few queries answer as an empty view, and
// a node's box is the one the UI runtime laid out.
namespace nullui {
// These are empty functions and not null entries, so a call through the table finds something to
// run.
void nodeFactory(void*, const char*, void*, int32_t) {}
void setPropertyString(void*, const char*, const char*) {}
void setPropertyInt(void*, const char*, int32_t) {}
void setFlags(void*, uint32_t) {}
void insertNode(void*, void*, uint16_t) {}
void removeNode(void*, void*) {}
void releaseNode(void*) {}
void openView(uint8_t, void*, int32_t, const char*, const char*, bool) {}
void dropView(uint8_t, void*, int32_t) {}
void closeView() {}
void layerOpen(void*, bool) {}
void layerClose(void*) {}
void longPressHandler(int32_t, void*) {}
void vlistScroll(void*, float, bool) {}
bool getButtonPressed(void*) { return false; }
char* getTextValue(void*) { return hostStrdup(""); }
/// The box the UI runtime laid the node out in; none (null to the script) for a node not on
/// display, rather than zeros that read as a real box at the corner.
bool getBoundingRect(void* node, float rect[4]) { return pkgDisplayedRect(node, rect); }
void showToast(const char* text, int32_t) {
    // Script text passes through logSafe() before it reaches the log, and a null text prints as
    // empty.
    pkgPrintf("%s toast: %s\n", platform::tag(), logSafe(text ? text : "").c_str());
}
/// A font "loads" at once: the loaded callback runs at the next drain.
void registerFont(const char*, const char*, int32_t, int32_t, HostCell loaded, HostCell failed) {
    // Only one of the two callbacks is ever used. The loaded one goes to the dispatch queue; the
    // failed one will not be called, so it is released here or it would leak.
    dispatchHeapCall(loaded, {});
    jsFree(failed);
}
}  // namespace nullui

}  // namespace

// Brings the kernel's names down to the ones scripts get: x86_64 and amd64 give x64, aarch64 and
// arm64 give arm64, and others, such as riscv64, pass through unchanged. If uname() fails the
// answer is x64.
std::string machineArch() {
    utsname u{};
    if (uname(&u) != 0) return "x64";
    if (strcmp(u.machine, "x86_64") == 0 || strcmp(u.machine, "amd64") == 0) return "x64";
    if (strcmp(u.machine, "aarch64") == 0 || strcmp(u.machine, "arm64") == 0) return "arm64";
    return u.machine;
}

NuValue systemInfo_cb(void*, size_t, const NuValue*) {
    NuValue::Object window = {
        {"width", NuValue(static_cast<int32_t>(g_width))},
        {"height", NuValue(static_cast<int32_t>(g_height))},
        {"scale", NuValue(1.0)},
    };
    // The platform here is the operating system, while device.platform in fill() says "desktop".
    // cpuCores can be 0, which hardware_concurrency() returns when the number cannot be
    // determined.
    NuValue::Object info = {
        {"app", NuValue(kProductVersion)},
        {"platform", NuValue("linux")},
        {"backend", NuValue("headless")},
        {"arch", NuValue(machineArch())},
        {"cpuCores", NuValue(static_cast<int32_t>(std::thread::hardware_concurrency()))},
        {"window", NuValue(std::move(window))},
    };
    return NuValue(std::move(info));
}

void fill(HostServices& services) {
    app.state = appState;
    app.isOnline = isOnline;
    services.app = &app;

    device.platform = "desktop";
    device.language = "en";
    device.pixelRatio = 1.0;
    services.device = &device;

    input.key = inputKey;
    input.read = inputRead;
    input.setPointerLock = inputSetPointerLock;
    input.keyboardHeight = keyboardHeight;
    services.input = &input;

    using namespace nullui;
    nullUi.nodeFactory = nodeFactory;
    nullUi.setPropertyString = setPropertyString;
    nullUi.setPropertyInt = setPropertyInt;
    nullUi.setFlags = setFlags;
    nullUi.insertNode = insertNode;
    nullUi.removeNode = removeNode;
    nullUi.releaseNode = releaseNode;
    nullUi.openView = openView;
    nullUi.dropView = dropView;
    nullUi.closeView = closeView;
    nullUi.layerOpen = layerOpen;
    nullUi.layerClose = layerClose;
    nullUi.registerFont = registerFont;
    nullUi.showToast = showToast;
    nullUi.getButtonPressed = getButtonPressed;
    nullUi.getTextValue = getTextValue;
    nullUi.getBoundingRect = getBoundingRect;
    nullUi.longPressHandler = longPressHandler;
    nullUi.vlistScroll = vlistScroll;
    services.ui = &nullUi;

    // Called before the two scene handlers are assigned, so they stand whatever it put in those
    // fields.
    textures::fill(gl);
    gl.sceneOpen = onSceneOpen;
    gl.sceneClosed = onSceneClosed;
    services.gl = &gl;
    setFileAreaWriter(writeInFileArea);
    ac_set_file_reader(readInFileArea);
}

}  // namespace host_tables
