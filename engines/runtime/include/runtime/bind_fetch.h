#pragma once
// The hand-written methods of _vuvoziFetch and the owned kind "fetch body".
//
//   fetch(url, options, onComplete, onReject[, onProgress])  -> undefined
//       options: method (string), headers (object), body (text, bytes, or a form whose _entries is
//       an array of [name, value, filename]), cache ("force-cache" | "fallback" | "no-store"),
//       timeout (ms), onProgress. onComplete(body, status, fromCache) gets a fetch-body handle
//       whose id names the buffer; onReject(message) gets "fetch failed: <url>" or
//       "asset not found: <url>". Answers always come later, through the call queue.
//   toJson(id), toText(id), toBytes(id), slice(id, start, end)  -> the buffer read as such
//   cacheUsage() -> {bytes, quota}; cacheClear()  (the device cache's current area)
//
// Every method reaches the host only through the HostFetch table of host(). Main thread only.
#include <JavaScriptCore/JavaScript.h>

/// Installs the methods above on the fetch object (after its generated `local`).
void host_fetch_custom(JSValueRef object);

/// Registers owned kind 1 "fetch body": releasing a handle hands its id to HostFetch.release.
void fetchRegisterKind();
