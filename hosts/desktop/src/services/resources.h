#pragma once
// The resources module: the runtime and launch folders, whole-file reads and the numbered fetch
// buffers.
//
// A fetch buffer is an immutable byte vector named by an id: ids start at 100, grow by one for
// every buffer stored (local read, HTTP result, URL download, put, putBytes) and are never
// reused; -1 means none. Buffers live until the host shuts down.
//
// Local reads are confined to the runtime folder and the launch folder: a path that resolves
// (symlinks followed) anywhere else reads as missing.
//
// Main thread only; downloads and device-cache copies run on the IO pool and report back through
// the main-thread task queue.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HostFetch;

namespace resources {

/// The first of exeDir + "/runtime", "/assets", "/../Resources/runtime" that holds "initial.js",
/// else the fallback; logs the choice.
std::string resolveAssetsDir(const std::string& exeDir, const std::string& fallback);
void setAssetsDir(const std::string& dir);
const std::string& assetsDir();
void setLaunchDir(const std::string& dir);
const std::string& launchDir();

/// The whole file; empty when it cannot be opened or holds more than `limit` bytes (one line).
std::vector<uint8_t> readFile(const std::string& path, size_t limit = SIZE_MAX);

/// Reads a local asset into a new buffer: the path itself, then launch folder + "/assets/" + path,
/// launch folder + "/" + path, runtime folder + "/" + path; the first non-empty file inside the
/// two folders wins. A path read before answers its first id again. -1 when found nowhere.
int32_t fetchLocal(const char* path);
/// The stored bytes (no copy), or null.
const std::vector<uint8_t>* bytes(int32_t id);
bool has(int32_t id);
/// Stores bytes under a new id, taking them over.
int32_t put(std::vector<uint8_t> bytes);
/// As put, for a network fetch's body: freed when the script's last handle to it is collected.
int32_t putReleasable(std::vector<uint8_t> bytes);
/// Forgets which id a path or URL was read into; the buffer stays.
void forgetPath(const std::string& path);
/// Forgets every local path read from file, or from below it when it is a folder (a writer of the
/// file area calls it once its write or removal is done, so the next local read sees the change).
void forgetFile(const std::string& file);

/// The downloaded bytes of a URL, or null while they are not there: the first call starts a GET
/// on the IO pool (through the device cache in the named mode); a failed download stays failed
/// ("[urlimg] <url> -> failed (<status>)"). "force-cache" and "fallback" also keep a copy in the
/// device cache.
const std::vector<uint8_t>* urlBytes(const std::string& url, const char* cacheMode);
/// Writes a buffer's bytes to the device cache under the URL, on the IO pool.
void keepUrlCopy(const std::string& url, int32_t id);
/// Called with the URL after every urlBytes download ends, successful or not.
void setOnUrlReady(void (*fn)(const char* url));

/// Copies handed to callers: malloc'd blocks the caller frees, length in outLength (without the
/// terminator a set flag appends). Null and length 0 for an unknown id or kind.
uint8_t* onGetFetchBuffer(int32_t id, bool terminator, size_t* outLength);
/// Bytes [start, end) clamped to the buffer; empty when start >= end.
uint8_t* onGetFetchBufferSlice(int32_t id, int32_t start, int32_t end, bool terminator, size_t* outLength);
/// System buffer 1 "/neutral_ibl.ktx", 2 "/uberarchive.bin", 3 "/materials.bin" of the runtime
/// folder, each read once (a missing file is tried again on the next call).
uint8_t* onGetSystemBuffer(int32_t kind, size_t* outLength);
/// Copies bytes into a new buffer; returns its id.
int32_t onPutBytes(const uint8_t* data, size_t length);

/// The fetch table of this host (release stays empty: buffers live until shutdown).
const HostFetch* table();

/// Requests made through the fetch table whose completion has not run yet.
int32_t pendingRequests();
/// Counts a request in (+1) or out (-1); the fetch request calls it.
void adjustPending(int delta);

/// Host shutdown, after the IO pool and the engine stopped: forgets every buffer, path and folder
/// (ids keep counting).
void shutdown();

}  // namespace resources
