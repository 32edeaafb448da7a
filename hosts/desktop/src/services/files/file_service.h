#pragma once
// The file-area service: the host's HostFiles table. Each operation resolves the script's path
// inside the file area on the main thread, then runs on the one file worker thread in the order
// the script called, and answers on the main thread through exactly one of its two cells (the
// other is freed). Refused paths are answered the same way, in order, through onReject.
//
// The area's root is the launch folder; without one (an application from a URL), or inside an
// application bundle, it is <user data>/files/<storage scope>.
#include <runtime/nu_value.h>
#include <vuvozi/host.gen.h>

#include <string>

#include "services/files/file_area.h"

namespace files {

/// The filled table (the same one on every call).
const HostFiles* table();

/// Runs the jobs already queued, then stops the worker; later operations answer nothing.
/// Called once at shutdown.
void flush();

/// The file area's root folder, an absolute path.
std::string areaRoot();
/// A script's path placed inside the file area, or the refusal.
AreaPath localPath(const char* path);

/// Hands an answer to the main thread: onReject with the error when it is not empty, else
/// onComplete with the value; the other cell is freed. Any thread.
void filesSettle(HostCell onComplete, HostCell onReject, Outcome outcome);

}  // namespace files
