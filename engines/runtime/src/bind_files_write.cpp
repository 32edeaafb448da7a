/*
 * Takes a script's request to write a file: checks the arguments, sorts the data value into a
 * kind, and hands the path, bytes and append flag to the host's file table with two callback
 * cells. Missing arguments and callbacks that are not functions throw; unsupported data calls
 * onReject directly. Once the two cells exist, each way out either passes them both to the host or
 * disposes of them itself.
 */
#include <runtime/bind_files_write.h>

#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <cstdint>
#include <cstdlib>

namespace {

enum class DataKind { kString, kFetchBuffer, kTypedArray, kArrayBuffer, kUnsupported };

// Fetch-buffer ids are non-negative 32-bit numbers.
constexpr uint32_t kFirstNonBufferId = 0x80000000u;

// The order of the tests matters: a handle id from 0 to 0x7FFFFFFF marks a fetch buffer, so that
// is settled before the value is tried as a view. An id of 0x80000000 or above falls through to
// the typed array tests.
DataKind kindOf(JSContextRef ctx, JSValueRef data) {
    if (JSValueIsString(ctx, data)) return DataKind::kString;
    if (!JSValueIsObject(ctx, data)) return DataKind::kUnsupported;
    if (ownedHandleId(data) < kFirstNonBufferId) return DataKind::kFetchBuffer;
    JSTypedArrayType t = JSValueGetTypedArrayType(ctx, data, nullptr);
    if (t == kJSTypedArrayTypeArrayBuffer) return DataKind::kArrayBuffer;
    if (t != kJSTypedArrayTypeNone) return DataKind::kTypedArray;
    const jsb::View view = jsb::typedArrayBytes(data);  // DataViews read as no typed array
    // An unusable view still counts as a typed array, so that write() reports it with its own
    // error and not as unsupported data.
    if (view.data || view.unusable) return DataKind::kTypedArray;
    return DataKind::kUnsupported;
}

void rejectUnsupported(JSValueRef onReject) {
    JSValueRef error = jsb::error("files.write: unsupported data (want a string, bytes, or a File)");
    jsb::callAndDrop(onReject, jsb::jsc::g_undefined, 1, &error, "_vuvoziFiles.write onReject");
    jsb::unprotect(error);
}

JSValueRef write(const jsb::Args& a) {
    if (a.count < 5) return jsb::throwType("_vuvoziFiles.write: 5 argument(s) expected");
    if (!jsb::isFunction(a[3])) return jsb::throwType("_vuvoziFiles.write: onComplete must be a function");
    if (!jsb::isFunction(a[4])) return jsb::throwType("_vuvoziFiles.write: onReject must be a function");
    jsb::Str path(a.ctx, a[0]);
    const bool append = jsb::toBool(a.ctx, a[2]);
    const JSValueRef data = a[1];
    const DataKind kind = kindOf(a.ctx, data);
    uint8_t* bufferCopy = nullptr;
    size_t bufferLength = 0;
    if (kind == DataKind::kFetchBuffer)
        bufferCopy = host()->fetch->buffer(static_cast<int32_t>(ownedHandleId(data)), false, &bufferLength);
    // A fetch buffer the host cannot produce is refused like unsupported data. This comes before
    // the cells are made, so there is nothing to free.
    if (kind == DataKind::kUnsupported || (kind == DataKind::kFetchBuffer && !bufferCopy)) {
        rejectUnsupported(a[4]);
        return nullptr;
    }
    const HostFiles* files = host()->files;
    const HostCell ok = jsb::cellToInt(a.callback(3));
    const HostCell err = jsb::cellToInt(a.callback(4));
    if (std::string line = jsb::refuseName(path, "_vuvoziFiles.write", "path", true); !line.empty()) {
        // Null for kinds other than a fetch buffer, where free() does nothing.
        free(bufferCopy);
        dispatchHeapCall(err, {NuValue(NuError{std::move(line)})});
        // Only the error cell is dispatched, so the completion cell has to be freed here.
        jsFree(ok);
        return nullptr;
    }
    if (kind == DataKind::kFetchBuffer) {
        files->write(path.c_str(), bufferCopy, bufferLength, append, ok, err);
        free(bufferCopy);
        return nullptr;
    }
    if (kind == DataKind::kString) {
        jsb::Str text(a.ctx, data);
        // The length is passed along, so text holding a NUL is not cut there.
        files->write(path.c_str(), reinterpret_cast<const uint8_t*>(text.c_str()), text.length, append, ok, err);
        return nullptr;
    }
    // The view is valid only until the next engine call: the host copies it before returning.
    jsb::View view = kind == DataKind::kTypedArray ? jsb::typedArrayBytes(data) : jsb::arrayBufferOf(data);
    if (view.unusable) {
        // Neither cell has reached the host yet, so both are freed before the throw.
        jsFree(ok);
        jsFree(err);
        return jsb::throwUnusableView("_vuvoziFiles.write", "data");
    }
    files->write(path.c_str(), static_cast<const uint8_t*>(view.data), view.data ? view.count : 0, append, ok, err);
    return nullptr;
}

const jsb::Entry files_custom[] = {
    {"write", 5, jsb::trampoline<write>, nullptr},
};

}  // namespace

void host_files_custom(JSValueRef object) { jsb::install(object, files_custom); }
