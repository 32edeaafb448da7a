#pragma once
// The device HTTP cache: response bodies kept on disk, one file per URL, so a script can answer a
// request without the network ("force-cache") or fall back to the last good copy when the
// network fails ("fallback").
//
// The cache is split into areas, one folder each under the cache folder: "shared" and one per
// application world ("w-" and the world's id). Each area is counted, evicted and cleared by
// itself and held to the quota by removing its least recently used copies (a read counts as a use)
// down to nine tenths of the quota.
//
// A copy is the file <folder>/<area>/<16 hex digits of the URL's hash> holding, little-endian:
// "VPC1", the URL's length (u32), the URL, the body's length (u64), the body. It is only ever
// replaced by renaming a complete temporary file ("<name>.<n>.tmp") over it, so a write cut short
// never leaves a file that reads as a copy.
//
// Every failure is silent: a missing, short, foreign or corrupt file reads as a miss; a write that
// fails leaves the previous copy. Callable from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/// With a non-empty folder and a quota above 0 the cache is on ("shared" is created and made
/// current when no area exists yet, and every area is counted again on its next use); otherwise
/// it is off.
void pkgCacheConfigure(const char* folder, int64_t quotaBytes);
/// Makes the area of a world current ("shared" for a null or empty id), creating it when needed.
void cacheSetWorld(const char* worldId);
/// The current area; creates "shared" when no area exists yet.
int pkgCacheArea();
/// The quota in bytes; 0 while the cache is off.
int64_t pkgCacheQuota();
/// "force-cache" 1, "fallback" 2, "no-store" 3; anything else, null included, 0.
int pkgCacheMode(const char* name);
/// The kept body of a URL as a malloc'd block the caller frees, or null on a miss (length 0).
/// A hit refreshes the copy's recency.
uint8_t* pkgCacheRead(int area, const char* url, size_t* outLength);
/// Keeps a body under a URL. Bodies larger than half the quota are not kept.
void pkgCacheWrite(int area, const char* url, const void* data, size_t length);
/// The bytes an area holds (counting its folder when needed, which may evict); 0 when off.
int64_t pkgCacheUsage(int area);
/// Removes every copy of an area.
void pkgCacheClear(int area);

namespace cache {
/// The file name of a URL's copy: 16 lowercase hex digits of its 64-bit hash.
std::string fileName(const std::string& url);
/// The folder name of a world's area.
std::string areaName(const char* worldId);
/// Turns the cache off and forgets every area (tests).
void reset();
/// Copies each copy in the areas of a cache folder whose URL `rekey` turns into another (earlier
/// releases kept copies under the URL as the script gave it) to that URL's name, unless a copy is
/// there; once per folder (a marker file in it records the run). Answers how many were copied.
/// Call it before the cache is in use.
size_t rekeyCopies(const std::string& folder, const std::function<bool(const std::string& url, std::string& key)>& rekey);
}  // namespace cache
