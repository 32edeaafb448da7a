#pragma once
// The file area: the folder in which an application keeps its own files, and the operations that
// scripts run on it (read, write, list, stat, make a folder, remove).
//
// Every path a script gives is taken relative to the area's root and must stay inside it: an
// absolute path, a ".." that climbs above the root, or a link (in any component) that leads out
// of the area is refused with an error text, and nothing outside the area is read, written or
// removed. resolveIn refuses what can be seen on the text alone; each operation then checks the
// links it meets, on the thread that touches the files.
//
// The operations are plain functions that block; the host runs them one at a time on the file
// worker (file_worker.h), in the order the script called them. None throws.
#include <runtime/nu_value.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace files {

/// A script's path placed under the area's root, or the reason it was refused.
struct AreaPath {
    std::string path;   ///< root joined with the script's path, made lexically normal
    std::string error;  ///< empty unless refused
};

/// Places a script's path under root without touching the file system. Refuses a path that
/// begins with a slash and one whose ".." components climb above root.
AreaPath resolveIn(const std::string& root, std::string_view scriptPath);

/// What an operation answers: an error text for onReject, else the value for onComplete.
struct Outcome {
    std::string error;
    NuValue value;
};

/// The error text when path, with every link followed, lies outside root; empty when inside.
std::string checkConfined(const std::string& root, const std::string& path);

/// The bytes (asText false) or a string of them (asText true: made into the script engine's string
/// on the calling thread, a NuText; a text the engine cannot hold is refused); null when path is not
/// a regular file. A stop seen between slices of the read or the conversion refuses the read.
Outcome readLocal(const std::string& root, const std::string& path, bool asText,
                  const std::atomic<bool>* stop = nullptr);
/// What a write does with a parent folder that does not exist.
enum class MissingFolders { kMake, kRefuse };

/// Replaces the file atomically (a temporary file renamed over it) or appends to it; makes the
/// missing parent folders, or with kRefuse refuses a path in a missing folder ("can't open").
/// scriptPath is the text the script gave, for the log line.
Outcome writeLocal(const std::string& root, const std::string& path, const std::string& scriptPath,
                   const std::vector<uint8_t>& bytes, bool append, MissingFolders folders = MissingFolders::kMake);
/// Removes a file or a folder (with everything below it when recursive); null when missing.
/// The root itself is never removed.
Outcome removeLocal(const std::string& root, const std::string& path, const std::string& scriptPath,
                    bool recursive);
/// Makes the folder and its missing parents; null when it is a folder afterwards.
Outcome makeDirLocal(const std::string& root, const std::string& path);
/// The entry records of a folder, sorted by relative path (bytewise); null when missing. Links
/// that lead out of the area are left out; links to folders are not descended into.
Outcome listLocal(const std::string& root, const std::string& path, bool recursive);
/// The entry record of a file or folder; null when missing.
Outcome statLocal(const std::string& root, const std::string& path);

/// {name, path, kind ("dir" or "file"), size (0 for folders), modified (ms since 1970, 0 when
/// unknown)}, keys in that order.
NuValue fileEntryObject(const std::filesystem::path& file, const std::string& name,
                        const std::string& pathText, bool isDir);

}  // namespace files
