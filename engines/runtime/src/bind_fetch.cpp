/*
 * Lets scripts send requests through the host's fetch table and read the answers, which stay in
 * host buffers known by id. fetch turns the script's options into C strings and heap callbacks and
 * hands them over in one request. When the answer comes, fetchComplete wraps the buffer id in an
 * owned handle for onComplete, and the script passes that handle to toJson, toText, toBytes or
 * slice, which work on a copy. Handles are counted per id in handleCounts; fetchRelease, tied to
 * the handle kind by fetchRegisterKind, lets the host drop a buffer when the count runs out.
 */
#include <runtime/bind_fetch.h>

#include <core/log.h>
#include <core/log_text.h>
#include <runtime/device_cache.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

/// Live handles per buffer id: one buffer can have several ("id:" answers hand out the same id),
/// and the host hears of a buffer only when its last handle goes.
std::unordered_map<int32_t, int>& handleCounts() {
    static std::unordered_map<int32_t, int> counts;
    return counts;
}

/// The record behind a fetch-body handle: the buffer's id.
struct FetchOwned final : Owned {
    // An id not yet in the map starts at 0, so its first handle makes the count 1 and a second
    // makes it 2. No destructor counts down again: that is done by fetchRelease, once for each
    // record.
    explicit FetchOwned(int32_t bufferId) : Owned(kOwnedFetchBody), id(bufferId) { ++handleCounts()[id]; }
    int32_t id;
};

/// A script value read as the binding layer reads integer arguments: ToInt32, 0 when not finite.
int32_t intArg(JSContextRef ctx, JSValueRef v) { return static_cast<int32_t>(jsb::toUint32(ctx, v)); }

bool isObject(JSValueRef v) { return JSValueIsObject(global_ctx, jsb::norm(v)); }

/// A read value, released on scope exit; a read that threw (a throwing getter) gives undefined.
jsb::Ref adoptRead(JSValueRef v) {
    if (jsb::jsc::isMarker(v)) {
        // Taking the exception off and releasing it keeps it from reaching the calling script. A
        // throwing getter for "method", for example, leaves the request at GET.
        jsb::unprotect(jsb::jsc::takePending());
        return jsb::Ref();
    }
    return jsb::Ref::adopt(v);
}
jsb::Ref property(JSValueRef object, const char* name) { return adoptRead(jsb::get(object, name)); }
jsb::Ref item(JSValueRef array, unsigned index) { return adoptRead(jsb::getIndex(array, index)); }

/// One form part with its texts owned until the request is made.
struct Part {
    std::string name;
    std::optional<std::string> value;
    // Stays -1 for a part sent as text; a part whose value is an owned handle sets this and leaves
    // value unset.
    int32_t id = -1;
    std::optional<std::string> filename;
};

constexpr uint32_t kMaxFormParts = 65536;
constexpr const char* kFetchCall = "_vuvoziFetch.fetch";

/// The texts of a request that C would cut at a NUL: the first one that holds one gives its error
/// line (logged once); the request is then refused.
struct SentTexts {
    std::string refused;
    std::string take(JSContextRef ctx, JSValueRef value, const std::string& what) {
        jsb::Str s(ctx, value);
        // Only the first refusal is kept, and the text is returned all the same, so reading goes
        // on; fetch looks at refused once, after the last text is taken.
        if (refused.empty()) refused = jsb::refuseName(s, kFetchCall, what.c_str(), false);
        return s.str();
    }
};

// False when the form is longer than kMaxFormParts (a sparse array may claim 2^32 - 1 elements).
bool readForm(JSContextRef ctx, JSValueRef entries, std::vector<Part>& parts, SentTexts& texts) {
    jsb::Ref lengthValue = property(entries, "length");
    const uint32_t length = JSValueIsNumber(ctx, lengthValue.get()) ? jsb::toUint32(ctx, lengthValue.get()) : 0;
    if (length > kMaxFormParts) return false;
    for (uint32_t i = 0; i < length; ++i) {
        jsb::Ref element = item(entries, i);
        jsb::Ref name = item(element.get(), 0);
        jsb::Ref value = item(element.get(), 1);
        jsb::Ref filename = item(element.get(), 2);
        Part part;
        part.name = texts.take(ctx, name.get(), "form part name");
        // 0xFFFFFFFF is the answer for a value that is no owned handle; such a value is sent as
        // its text.
        const uint32_t handleId = ownedHandleId(value.get());
        if (handleId != 0xFFFFFFFFu) part.id = static_cast<int32_t>(handleId);
        else part.value = texts.take(ctx, value.get(), "form part value");
        if (!JSValueIsUndefined(ctx, filename.get()) && !JSValueIsNull(ctx, filename.get()))
            part.filename = texts.take(ctx, filename.get(), "form part filename");
        parts.push_back(std::move(part));
    }
    return true;
}

// Runs through the wrapper made in fetch, with the script's onComplete bound to it. Arguments that
// were not passed read as id 0, status 0 and false.
JSValueRef fetchComplete(const jsb::Args& a, int, JSValueRef onComplete) {
    const int32_t id = a.count > 0 ? intArg(a.ctx, a[0]) : 0;
    JSValueRef handle = ownedCreate(new FetchOwned(id), id);
    const double status = a.count > 1 ? jsb::toNumber(a.ctx, a[1]) : 0;
    const JSValueRef args[] = {handle, JSValueMakeNumber(a.ctx, status),
                               JSValueMakeBoolean(a.ctx, a.count > 2 && jsb::toBool(a.ctx, a[2]))};
    jsb::callAndDrop(onComplete, jsb::jsc::g_undefined, 3, args, "_vuvoziFetch.fetch onComplete");
    // From here the handle lives only as long as the script keeps it; once it is collected, its
    // record can be released and the buffer with it.
    jsb::unprotect(handle);
    return nullptr;
}

JSValueRef fetch(const jsb::Args& a) {
    SentTexts texts;
    const std::string url = texts.take(a.ctx, a[0], "URL");
    const JSValueRef options = a[1];

    std::string method = "GET";
    jsb::Ref methodValue = property(options, "method");
    if (JSValueIsString(a.ctx, methodValue.get())) method = texts.take(a.ctx, methodValue.get(), "method");

    std::vector<std::string> headers;
    jsb::Ref headerObject = property(options, "headers");
    if (isObject(headerObject.get())) {
        for (const std::string& key : jsb::keys(headerObject.get())) {
            jsb::Ref value = property(headerObject.get(), key.c_str());
            jsb::Ref name = jsb::Ref::adopt(jsb::makeString(key));
            // Names and values alternate in the one list: {"A": "1", "B": "2"} becomes A, 1, B, 2.
            headers.push_back(texts.take(a.ctx, name.get(), "header name"));
            // The label is built before the value is appended, so headers.back() is still the name
            // pushed on the line above.
            headers.push_back(texts.take(a.ctx, value.get(), "value of header '" + logSafe(headers.back()) + "'"));
        }
    }

    // The body: a form, bytes (typed arrays, DataViews and ArrayBuffers are sent as the bytes they view), or
    // the value's text.
    jsb::Ref body = property(options, "body");
    jsb::Ref entries = property(body.get(), "_entries");
    std::vector<Part> parts;
    std::optional<std::string> bodyBytes;
    if (JSValueIsArray(a.ctx, entries.get())) {
        if (!readForm(a.ctx, entries.get(), parts, texts))
            return jsb::throwError("_vuvoziFetch.fetch: a form has at most 65536 parts");
    } else if (!JSValueIsUndefined(a.ctx, body.get()) && !JSValueIsNull(a.ctx, body.get())) {
        jsb::View view = jsb::typedArrayBytes(body.get());  // typed arrays and DataViews
        // Tried only when the value was no view at all; a view that is unusable must keep that
        // mark for the throw below.
        if (!view.data && !view.unusable) view = jsb::arrayBufferOf(body.get());
        if (view.unusable) return jsb::throwUnusableView("_vuvoziFetch.fetch", "body");
        if (view.data) {
            // The bytes are copied because the option reads further down can run script getters,
            // which could change or detach the buffer before the request is made.
            bodyBytes.emplace(static_cast<const char*>(view.data), view.count);
        } else {
            // This text does not go through texts.take: it is sent with its length, so a NUL in it
            // cuts nothing off.
            bodyBytes = jsb::Str(a.ctx, body.get()).str();
        }
    }

    // The checks that throw all come before the first heap cell is made, so a throw leaves no cell
    // behind.
    if (!jsb::isFunction(a[2])) return jsb::throwType("_vuvoziFetch.fetch: onComplete must be a function");
    if (!jsb::isFunction(a[3])) return jsb::throwType("_vuvoziFetch.fetch: onReject must be a function");

    JSValueRef wrapper = jsb::function(fetchComplete, 0, a[2]);
    const HostCell ok = jsb::cellToInt(jsb::newHeapCell(wrapper));
    // The heap cell holds its own protection of the wrapper, so the one from making it can go.
    jsb::unprotect(wrapper);
    const HostCell err = jsb::cellToInt(a.callback(3));
    jsb::Ref onProgress = property(options, "onProgress");
    HostCell progress = 0;
    // An onProgress option wins over a function passed as fifth argument.
    if (jsb::isFunction(onProgress.get())) progress = jsb::cellToInt(jsb::newHeapCell(onProgress.get()));
    else if (a.count >= 5 && jsb::isFunction(a[4])) progress = jsb::cellToInt(a.callback(4));

    std::vector<FetchFormEntry> form;
    // The entries only point into parts, which must not change until the request has been made.
    for (const Part& p : parts)
        form.push_back(FetchFormEntry{p.name.c_str(), p.value ? p.value->c_str() : nullptr, p.id,
                                      p.filename ? p.filename->c_str() : nullptr});

    jsb::Ref cacheValue = property(options, "cache");
    const std::string cache = JSValueIsString(a.ctx, cacheValue.get()) ? texts.take(a.ctx, cacheValue.get(), "cache mode") : "";
    jsb::Ref timeoutValue = property(options, "timeout");
    int32_t timeoutMs = 0;
    if (JSValueIsNumber(a.ctx, timeoutValue.get())) {
        const double t = jsb::toNumber(a.ctx, timeoutValue.get());
        // Fractions are cut, so 1500.7 gives 1500 and 0.5 gives 0, the same as no timeout. Large
        // numbers and Infinity are held at INT32_MAX; NaN and negative numbers leave 0.
        if (t > 0) timeoutMs = t >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
    }

    if (!texts.refused.empty()) {
        // A text with a NUL is answered through onReject, not by a throw. The cut removes the call
        // name and the two characters after it, 18 + 2 = 20, so that the name is not repeated
        // after "fetch refused". The other two cells are freed here because no request will use
        // them.
        dispatchHeapCall(err, {NuValue("fetch refused: " + texts.refused.substr(std::strlen(kFetchCall) + 2))});
        jsFree(ok);
        jsFree(progress);
        return nullptr;
    }
    std::vector<const char*> headerPtrs;
    for (const std::string& h : headers) headerPtrs.push_back(h.c_str());
    // The header count is the number of strings, so two headers give 4. The pointers lead into
    // locals of this function and hold only during the call. An absent body is a null pointer,
    // while an empty text is a valid pointer with length 0.
    host()->fetch->request(url.c_str(), method.c_str(), headerPtrs.data(), static_cast<int32_t>(headerPtrs.size()),
                           bodyBytes ? bodyBytes->data() : nullptr, bodyBytes ? bodyBytes->size() : 0,
                           form.data(), static_cast<int32_t>(form.size()), cache.c_str(), timeoutMs, ok, err,
                           progress);
    return nullptr;
}

/// A copy of a buffer (or of part of it), released on scope exit.
struct Copy {
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // A refused id or a missing buffer leaves bytes null, which free accepts. Pass a Copy by
    // reference, since a second one would free the same block again.
    ~Copy() { free(bytes); }
    const char* text() const { return reinterpret_cast<const char*>(bytes); }
};

/// A script Error naming the call when a buffer's copy is more than the script engine holds as
/// its result (a typed array or a string); null when it fits.
JSValueRef tooLarge(const char* call, const Copy& c, size_t limit) {
    if (c.length <= limit) return nullptr;
    char text[160];
    std::snprintf(text, sizeof text, "%s: the buffer's %zu bytes are more than a script value holds (%zu)", call,
                  c.length, limit);
    return jsb::throwError(text);
}

JSValueRef toJson(const jsb::Args& a) {
    Copy c;
    int32_t id;
    if (jsb::toId(a.ctx, a[0], "_vuvoziFetch.toJson", id)) c.bytes = host()->fetch->buffer(id, true, &c.length);
    if (JSValueRef e = tooLarge("toJson", c, jsb::kMaxStringBytes)) return e;
    // Without a buffer the parser gets an empty text, and its result is what the script sees.
    return jsb::parseJson(c.bytes ? c.text() : "", c.bytes ? c.length : 0);
}

JSValueRef toText(const jsb::Args& a) {
    Copy c;
    int32_t id;
    if (jsb::toId(a.ctx, a[0], "_vuvoziFetch.toText", id)) c.bytes = host()->fetch->buffer(id, false, &c.length);
    if (JSValueRef e = tooLarge("toText", c, jsb::kMaxStringBytes)) return e;
    return c.bytes ? jsb::makeString(c.text(), c.length) : jsb::makeString("", 0);
}

JSValueRef toBytes(const jsb::Args& a) {
    Copy c;
    int32_t id;
    if (jsb::toId(a.ctx, a[0], "_vuvoziFetch.toBytes", id)) c.bytes = host()->fetch->buffer(id, false, &c.length);
    if (JSValueRef e = tooLarge("toBytes", c, jsb::kMaxBufferBytes)) return e;
    return jsb::typedArrayCopy("Uint8Array", c.bytes, c.bytes ? c.length : 0);
}

JSValueRef slice(const jsb::Args& a) {
    int32_t id;
    const bool known = jsb::toId(a.ctx, a[0], "_vuvoziFetch.slice", id);
    // A missing offset is 0; how the two offsets select bytes is left to the host's bufferSlice.
    const int32_t start = a.count >= 2 ? jsb::toOffset(a.ctx, a[1]) : 0;
    const int32_t end = a.count >= 3 ? jsb::toOffset(a.ctx, a[2]) : 0;
    Copy c;
    if (known) c.bytes = host()->fetch->bufferSlice(id, start, end, false, &c.length);
    if (JSValueRef e = tooLarge("slice", c, jsb::kMaxStringBytes)) return e;
    return c.bytes ? jsb::makeString(c.text(), c.length) : jsb::makeString("", 0);
}

JSValueRef cacheUsage(const jsb::Args&) {
    JSValueRef o = jsb::newObject();
    jsb::set(o, "bytes", JSValueMakeNumber(global_ctx, static_cast<double>(pkgCacheUsage(pkgCacheArea()))));
    jsb::set(o, "quota", JSValueMakeNumber(global_ctx, static_cast<double>(pkgCacheQuota())));
    return o;
}

JSValueRef cacheClear(const jsb::Args&) {
    // Clears the same area whose size cacheUsage reports.
    pkgCacheClear(pkgCacheArea());
    return nullptr;
}

const jsb::Entry fetch_custom[] = {
    {"fetch", 4, jsb::trampoline<fetch>, nullptr},
    {"toJson", 1, jsb::trampoline<toJson>, nullptr},
    {"slice", 3, jsb::trampoline<slice>, nullptr},
    {"toText", 1, jsb::trampoline<toText>, nullptr},
    {"toBytes", 1, jsb::trampoline<toBytes>, nullptr},
    {"cacheUsage", 0, jsb::trampoline<cacheUsage>, nullptr},
    {"cacheClear", 0, jsb::trampoline<cacheClear>, nullptr},
};

void fetchRelease(Owned* record) {
    const HostFetch* table = host()->fetch;
    hostCommit();
    const int32_t id = static_cast<FetchOwned*>(record)->id;
    auto it = handleCounts().find(id);
    // With two handles on one id, the first release takes the count from 2 to 1 and the host hears
    // nothing; the second takes it to 0, erases the entry and releases the buffer. An id without
    // an entry counts as last too.
    const bool last = it == handleCounts().end() || --it->second <= 0;
    if (last && it != handleCounts().end()) handleCounts().erase(it);
    if (last && table && table->release) table->release(id);
    // Comes last: the id was copied out of the record above, and the record is not touched after
    // this call.
    ownedFreed(record);
}

}  // namespace

void host_fetch_custom(JSValueRef object) { jsb::install(object, fetch_custom); }

void fetchRegisterKind() {
    OwnedOps ops;
    ops.name = "fetch body";
    ops.release = fetchRelease;
    ownedRegisterKind(kOwnedFetchBody, ops);
}
