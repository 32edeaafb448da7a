#pragma once
// The command line, the launch argument and the launch folder. Used once during start-up.
#include <string>
#include <vector>

#include "app/settings.h"

namespace launch {

struct Options {
    bool version = false;
    bool help = false;
    bool fps = false;
    bool perf = false;
    std::string app;
    std::string role;  // "server", "client" or empty
    std::string connect;
    int port = 40000;
    int maxClients = 16;
    /// Every argument it does not know and every argument after the app, in order: each is
    /// reported and the run goes on.
    std::vector<std::string> unrecognized;
    /// Both roles asked for ("--server" and "--connect"): which one the run takes (the last one
    /// given), as one line; empty otherwise.
    std::string roleConflict;
    /// The first problem of the command line as one line (an option without its value, a value
    /// out of its range or malformed); empty when there is none.
    std::string error;
};

constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kMinClients = 1;
constexpr int kMaxClients = 64;

Options parse(int argc, const char* const* argv);

/// The argument unchanged, else "app.js" beside the executable, else the bundle's project app.js,
/// else empty.
std::string resolveUrl(const std::string& argument, const std::string& exeDir);
/// The line refusing a launch argument that names something other than a regular file (a FIFO
/// would block start-up until written; a device or folder is no app); empty when it names a
/// regular file, nothing at all, or is a URL.
std::string launchFileProblem(const std::string& argument);
void setUrl(const std::string& url);
const std::string& url();

/// The folder of a readable launch file ("" for URLs, ids and unreadable paths).
std::string localDirOf(const std::string& url);

/// Reads and logs "app.json" from the launch folder.
HostAppConfig siblingAppConfig(const std::string& launchDir);

/// VUVOZI_STORAGE_SCOPE, else the settings' name, else the launch argument: a readable local file
/// by its canonical path (every spelling of one file gives one scope), a URL without its
/// credentials, anything else (a project id) as given; else "default".
std::string storageScope(const HostAppConfig& config, const std::string& url);

/// The scope folder names earlier releases gave this launch (newest first, none equal to today's),
/// whose data is carried over: a URL's query and fragment hashed after its first bytes, or the URL
/// whole; a local app's path as typed. None when the scope is set by name.
std::vector<std::string> earlierScopeDirs(const HostAppConfig& config, const std::string& url);

/// The one form of a malformed environment value: "[desktop] WARNING: ignoring NAME='value' (want
/// ...)".
void warnIgnoredEnv(const char* name, const char* value, const char* want);

/// The form of an environment value that is not a whole number but is used by its leading digits:
/// "[desktop] WARNING: reading NAME='value' as N (want ...)", or with what that number means,
/// "[desktop] WARNING: NAME='value' reads as N: meaning (want ...)".
void warnEnvReadAs(const char* name, const char* value, long readAs, const char* meaning, const char* want);

/// A whole decimal number in lo..hi (no blanks, no trailing text).
bool readInt(const char* text, long lo, long hi, long& out);
/// The number the leading digits of text make (after blanks and a sign), clamped to lo..hi; 0 when
/// there are none.
long leadingInt(const char* text, long lo, long hi);

}  // namespace launch
