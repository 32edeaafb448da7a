#include <runtime/worlds.h>

#include <algorithm>
#include <string>
#include <vector>

JSValueRef g_appEventCallback = nullptr;
JSValueRef g_keyboardEventCallback = nullptr;
JSValueRef g_inputEventCallback = nullptr;

namespace {

std::vector<int32_t> g_openSockets;
std::vector<int32_t> g_openServices;
std::string g_bootCode;

void untrack(std::vector<int32_t>& ids, int32_t id) { ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end()); }

}  // namespace

void worldControlBootStamp(const char* code) { g_bootCode = code ? code : ""; }

void worldTrackSocket(int32_t id) { g_openSockets.push_back(id); }
void worldUntrackSocket(int32_t id) { untrack(g_openSockets, id); }
void worldTrackService(int32_t id) { g_openServices.push_back(id); }
void worldUntrackService(int32_t id) { untrack(g_openServices, id); }

void gcReportInit() {}

void setTrustedLaunchers(const char* const*, size_t) {}
void setBootProjectUuid(const char*) {}
void setLaunchUrl(const char*) {}
void restartWorld() {}
void quitToLauncher(const char*) {}
void emitAppEvent(const char*, const char*) {}
