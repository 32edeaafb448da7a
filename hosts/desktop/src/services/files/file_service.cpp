#include "services/files/file_service.h"

#include <runtime/dispatch.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "services/files/file_worker.h"
#include "services/io_pool.h"
#include "platform/platform.h"
#include "services/resources.h"
#include "services/storage.h"

namespace files {
namespace {

Worker g_filesWorker;
HostFiles g_table{};

// Queues one operation. A refused path is answered in its turn, so answers keep the order of
// the calls. A write or removal (changes) makes the main thread forget what local reads cached of
// the file once it is done, before its answer runs.
template <class Op>
void post(const char* path, HostCell onComplete, HostCell onReject, Op op, bool changes = false) {
    AreaPath at = localPath(path);
    g_filesWorker.post([root = areaRoot(), at = std::move(at), onComplete, onReject, op = std::move(op), changes] {
        Outcome outcome = at.error.empty() ? op(root, at.path) : Outcome{at.error, NuNull{}};
        if (changes && at.error.empty()) mainPost([file = at.path] { resources::forgetFile(file); });
        filesSettle(onComplete, onReject, std::move(outcome));
    });
}

void onReadLocal(const char* path, bool asText, HostCell ok, HostCell err) {
    post(path, ok, err, [asText](const std::string& root, const std::string& p) {
        return readLocal(root, p, asText, g_filesWorker.stopping());
    });
}

void onReadBytes(const char* path, HostCell ok, HostCell err) { onReadLocal(path, false, ok, err); }
void onReadText(const char* path, HostCell ok, HostCell err) { onReadLocal(path, true, ok, err); }

void onDeleteLocal(const char* path, bool recursive, HostCell ok, HostCell err) {
    std::string given = path ? path : "";
    // A later local fetch of the path reads the file again.
    resources::forgetPath(given);
    post(
        path, ok, err,
        [given, recursive](const std::string& root, const std::string& p) {
            return removeLocal(root, p, given, recursive);
        },
        true);
}

void onMakeDirLocal(const char* path, HostCell ok, HostCell err) {
    post(path, ok, err, [](const std::string& root, const std::string& p) { return makeDirLocal(root, p); });
}

void onListLocal(const char* path, bool recursive, HostCell ok, HostCell err) {
    post(path, ok, err,
         [recursive](const std::string& root, const std::string& p) { return listLocal(root, p, recursive); });
}

void onStatLocal(const char* path, HostCell ok, HostCell err) {
    post(path, ok, err, [](const std::string& root, const std::string& p) { return statLocal(root, p); });
}

void onWriteLocal(const char* path, const uint8_t* data, size_t length, bool append, HostCell ok, HostCell err) {
    std::string given = path ? path : "";
    resources::forgetPath(given);
    // The caller's buffer is not used after the call returns.
    std::vector<uint8_t> bytes(data, data + (data ? length : 0));
    post(
        path, ok, err,
        [given, bytes = std::move(bytes), append](const std::string& root, const std::string& p) {
            return writeLocal(root, p, given, bytes, append);
        },
        true);
}

}  // namespace

const HostFiles* table() {
    g_table.readBytes = onReadBytes;
    g_table.readText = onReadText;
    g_table.remove = onDeleteLocal;
    g_table.mkdir = onMakeDirLocal;
    g_table.list = onListLocal;
    g_table.stat = onStatLocal;
    g_table.write = onWriteLocal;
    return &g_table;
}

void flush() { g_filesWorker.flush(); }

std::string areaRoot() {
    std::string base = resources::launchDir();
    // Without a local launch folder (an application from a URL) the executable's folder would
    // let the application rewrite the host and its runtime folder; it gets a folder of its own.
    if (base.empty() || base.find(".app/Contents/") != std::string::npos) {
        base = platform::userDataDir() + "/files/" + storage::scopeDir();
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
    }
    // An app launched by a bare name has "." for its launch folder. The area's paths are absolute,
    // so every path an operation derives from one (the folder of a top-level file among them)
    // names a folder, and the texts answered name the same place however the app was launched.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
    if (ec) return base;
    std::string root = absolute.lexically_normal().string();
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

AreaPath localPath(const char* path) { return resolveIn(areaRoot(), path ? path : ""); }

void filesSettle(HostCell onComplete, HostCell onReject, Outcome outcome) {
    mainPost([onComplete, onReject, outcome = std::move(outcome)]() mutable {
        if (!outcome.error.empty()) {
            dispatchHeapCall(onReject, {NuValue(NuError{std::move(outcome.error)})});
            jsFree(onComplete);
        } else {
            dispatchHeapCall(onComplete, {std::move(outcome.value)});
            jsFree(onReject);
        }
    });
}

}  // namespace files
