// Text between the engine and native code: strings made from bytes (invalid UTF-8 becomes U+FFFD),
// strings read back as UTF-8, and the log form of a value.
#include <runtime/jsb.h>

#include <core/log.h>
#include <core/log_text.h>
#include <core/utf8.h>
#include <runtime/nu_value.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <pthread.h>

namespace jsb {

namespace {

// True when the bytes are well-formed UTF-8 without NUL, so the engine's own constructor is exact.
bool plainUtf8(const char* s, size_t n) {
    return std::memchr(s, 0, n) == nullptr && core::isValidUtf8(std::string_view(s, n));
}

// True for ASCII without NUL: the only text the engine keeps in 8-bit characters.
bool narrowText(std::string_view s) {
    for (const char c : s)
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The UTF-16 units the bytes decode to (U+FFFD for each ill-formed part, as utf8ToUtf16 gives).
size_t decodedUnits(std::string_view bytes) {
    auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t units = 0;
    for (size_t i = 0; i < bytes.size();) {
        uint64_t eight;
        if (i + 8 <= bytes.size() && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080ull) == 0)) {
            units += 8;
            i += 8;
            continue;
        }
        if (s[i] < 0x80) {
            ++units;
            ++i;
            continue;
        }
        units += core::decodeUtf8Char(s, bytes.size(), i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string tooLongText(size_t length) {
    return "a text of " + std::to_string(length) + " bytes is more than a script string holds (" +
           std::to_string(kMaxStringBytes) + ")";
}

std::string tooWideText(size_t length, size_t units) {
    return "a text of " + std::to_string(length) + " bytes that is not plain ASCII makes " + std::to_string(units) +
           " UTF-16 units, more than a script string of them holds (" + std::to_string(kMaxWideStringUnits) + ")";
}

}  // namespace

void TextMeasure::add(std::string_view slice) {
    mBytes += slice.size();
    // Each byte decodes to at most one unit, and plain ASCII to exactly one.
    if (mNarrow && narrowText(slice)) {
        mUnits += slice.size();
        return;
    }
    mNarrow = false;
    mUnits += decodedUnits(slice);
}

std::string TextMeasure::refusal() const {
    if (mBytes > kMaxStringBytes) return tooLongText(mBytes);
    if (mNarrow || mUnits <= kMaxWideStringUnits) return {};
    return tooWideText(mBytes, mUnits);
}

size_t TextMeasure::cut(std::string_view bytes) {
    // A byte that is no continuation byte always begins a decoding step (no sequence takes one in):
    // the slice ends before the last such byte among its last three. With none there, the step
    // that takes the last byte ends with it (a sequence takes at most three continuation bytes).
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back)
        if ((static_cast<unsigned char>(bytes[n - back]) & 0xC0) != 0x80) return n - back;
    return n;
}

std::vector<std::string_view> textSlices(std::string_view all, size_t sliceBytes) {
    std::vector<std::string_view> slices;
    auto* s = reinterpret_cast<const unsigned char*>(all.data());
    for (size_t at = 0; at < all.size();) {
        size_t now = all.size() - at;
        if (now > sliceBytes) {
            now = TextMeasure::cut(all.substr(at, sliceBytes));
            if (now == 0) {  // a slice shorter than the character it begins with: the character
                size_t i = at;
                core::decodeUtf8Char(s, all.size(), i);
                now = i - at;
            }
        }
        slices.push_back(all.substr(at, now));
        at += now;
    }
    return slices;
}

std::string stringRefusal(std::string_view bytes) {
    if (bytes.size() > kMaxStringBytes) return tooLongText(bytes.size());
    if (bytes.size() <= kMaxWideStringUnits) return {};
    TextMeasure measure;
    measure.add(bytes);
    return measure.refusal();
}


namespace jsc {

JSStringRef jsString(const char* bytes, size_t length) {
    // An empty string made from no characters has no text at all, and the engine crashes when it
    // names a property: make a real empty one.
    if (!bytes || length == 0) return JSStringCreateWithUTF8CString("");
    if (const std::string refusal = stringRefusal(std::string_view(bytes, length)); !refusal.empty()) {
        pkgLogf(3, "[script] %s: it was made an empty string", refusal.c_str());
        return JSStringCreateWithUTF8CString("");
    }
    if (plainUtf8(bytes, length)) {
        // The bytes need not be terminated: never read bytes[length].
        std::string copy(bytes, length);
        return JSStringCreateWithUTF8CString(copy.c_str());
    }
    std::vector<uint16_t> units;
    core::utf8ToUtf16(std::string_view(bytes, length), units);
    static_assert(sizeof(JSChar) == sizeof(uint16_t));
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

namespace {

// Lenient UTF-16 to UTF-8: a lone surrogate becomes U+FFFD instead of ending the text.
std::string utf8Lenient(JSStringRef str) {
    std::string out;
    static_assert(sizeof(JSChar) == sizeof(uint16_t));
    core::utf16ToUtf8(reinterpret_cast<const uint16_t*>(JSStringGetCharactersPtr(str)),
                      JSStringGetLength(str), out);
    return out;
}

}  // namespace

namespace {

// UTF-16 units that well-formed UTF-8 bytes stand for: a 4-byte sequence is a surrogate pair.
size_t utf16Units(const char* s, size_t n) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::string utf8(JSStringRef str) {
    if (!str) return {};
    // The engine's converter stops at a lone surrogate; a short result shows it, and only then is
    // the text converted here.
    const size_t length = JSStringGetLength(str);
    size_t max = JSStringGetMaximumUTF8CStringSize(str);
    char stackBuf[256];
    if (max <= sizeof stackBuf) {
        size_t n = JSStringGetUTF8CString(str, stackBuf, sizeof stackBuf);
        if (n > 0 && utf16Units(stackBuf, n - 1) == length) return std::string(stackBuf, n - 1);
        return utf8Lenient(str);
    }
    std::string out(max, '\0');
    size_t n = JSStringGetUTF8CString(str, out.data(), max);
    if (n == 0 || utf16Units(out.data(), n - 1) != length) return utf8Lenient(str);
    out.resize(n - 1);
    return out;
}

std::string valueToLogString(JSContextRef ctx, JSValueRef value) {
    lockEntry();
    value = norm(value);
    std::string text;
    JSValueRef exc = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, value, &exc);
    if (s) {
        text = utf8(s);
        JSStringRelease(s);
    }
    if (!JSValueIsObject(ctx, value)) return text;
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSStringRef errName = JSStringCreateWithUTF8CString("Error");
    exc = nullptr;
    JSValueRef errCtor = JSObjectGetProperty(ctx, global, errName, &exc);
    JSStringRelease(errName);
    if (exc || !errCtor || !JSValueIsObject(ctx, errCtor)) return text;
    exc = nullptr;
    if (!JSValueIsInstanceOfConstructor(ctx, value, JSValueToObject(ctx, errCtor, nullptr), &exc) || exc)
        return text;
    JSStringRef stackName = JSStringCreateWithUTF8CString("stack");
    exc = nullptr;
    JSValueRef stack = JSObjectGetProperty(ctx, JSValueToObject(ctx, value, nullptr), stackName, &exc);
    JSStringRelease(stackName);
    if (exc || !stack || !JSValueIsString(ctx, stack)) return text;
    JSStringRef ss = JSValueToStringCopy(ctx, stack, nullptr);
    std::string st = utf8(ss);
    JSStringRelease(ss);
    while (!st.empty() && (st.back() == '\n' || st.back() == '\r')) st.pop_back();
    if (st.empty()) return text;
    return text + "\n" + st;
}

}  // namespace jsc

namespace {

// Short strings kept by their engine value: a direct-mapped table of kept strings and the
// addresses seen once, so a string is kept on its second conversion only and text made anew each
// time never churns the table. Used on the thread that started it (the main one) only; never torn
// down (no engine call at exit).
//
// The kept strings are held as indexed properties of a context of their own (made with the engine,
// in its group): they stay alive without a protection of their own, so the engine's count of
// protected values does not move, and no world's global object is held by them.
struct CachedString {
    JSValueRef value;
    uint8_t length;
    char bytes[Str::kCachedMax];
};
constexpr unsigned kKeptBits = 6;
struct StringCache {
    CachedString kept[1u << kKeptBits];
    uintptr_t seen[256];
};
StringCache g_strings;
JSGlobalContextRef g_keeper = nullptr;
pthread_t g_cacheThread;

bool onCacheThread() { return g_keeper && pthread_equal(pthread_self(), g_cacheThread); }

size_t slotOf(JSValueRef v, unsigned bits) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(v) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - bits));
}

// After a conversion of v (a string) to bytes: keeps it on its second sighting.
void admit(JSValueRef v, const char* bytes, size_t length) {
    if (!onCacheThread()) return;
    StringCache& c = g_strings;
    uintptr_t& seen = c.seen[slotOf(v, 8)];
    if (seen != reinterpret_cast<uintptr_t>(v)) {
        seen = reinterpret_cast<uintptr_t>(v);
        return;
    }
    const size_t index = slotOf(v, kKeptBits);
    JSValueRef exc = nullptr;
    JSObjectSetPropertyAtIndex(g_keeper, JSContextGetGlobalObject(g_keeper), static_cast<unsigned>(index), v, &exc);
    if (exc) return;
    CachedString& slot = c.kept[index];
    slot.value = v;
    slot.length = static_cast<uint8_t>(length);
    memcpy(slot.bytes, bytes, length);
}

}  // namespace

namespace {

struct NameKey {
    const char* name;
    JSValueRef value;
};
// Held by the keeper at the indices after the cache's cells.
std::array<NameKey, 8> g_nameKeys{};

}  // namespace

JSValueRef propertyKey(const char* name) {
    // A key belongs to the keeper's engine: a context of another group (an earlier engine) gets none.
    if (!name || !onCacheThread() || !global_ctx || JSContextGetGroup(global_ctx) != JSContextGetGroup(g_keeper))
        return nullptr;
    size_t i = 0;
    for (; i < g_nameKeys.size() && g_nameKeys[i].name; ++i)
        if (g_nameKeys[i].name == name || std::strcmp(g_nameKeys[i].name, name) == 0) return g_nameKeys[i].value;
    if (i == g_nameKeys.size()) return nullptr;
    JSStringRef s = JSStringCreateWithUTF8CString(name);
    JSValueRef v = JSValueMakeString(g_keeper, s);
    JSStringRelease(s);
    JSValueRef exc = nullptr;
    JSObjectSetPropertyAtIndex(g_keeper, JSContextGetGlobalObject(g_keeper),
                               static_cast<unsigned>((1u << kKeptBits) + i), v, &exc);
    if (exc) return nullptr;
    g_nameKeys[i] = {name, v};
    return v;
}

void startStringCache(JSContextGroupRef group) {
    clearStringCache();
    g_nameKeys = {};
    // One per engine group; an earlier group's keeper (a second engine in tests) is left as it is.
    g_keeper = group ? JSGlobalContextCreateInGroup(group, nullptr) : nullptr;
    g_cacheThread = pthread_self();
}

void clearStringCache() {
    if (g_keeper && !onCacheThread()) return;
    StringCache& c = g_strings;
    for (size_t i = 0; i < std::size(c.kept); ++i) {
        if (c.kept[i].value && g_keeper)
            JSObjectSetPropertyAtIndex(g_keeper, JSContextGetGlobalObject(g_keeper), static_cast<unsigned>(i),
                                       JSValueMakeUndefined(g_keeper), nullptr);
        c.kept[i].value = nullptr;
    }
    for (uintptr_t& seen : c.seen) seen = 0;
}

bool Str::isKept(JSValueRef v) {
    v = norm(v);
    return g_strings.kept[slotOf(v, kKeptBits)].value == v && onCacheThread();
}

Str::Str(JSContextRef ctx, JSValueRef value) {
    value = norm(value);
    const CachedString& slot = g_strings.kept[slotOf(value, kKeptBits)];
    if (slot.value == value && onCacheThread()) {
        memcpy(mInline, slot.bytes, slot.length);
        mInline[slot.length] = '\0';
        data = mInline;
        length = slot.length;
        return;
    }
    convert(ctx, value);
    if (data && length <= kCachedMax && !replacedSurrogate && JSValueIsString(ctx, value)) admit(value, data, length);
}

namespace {

bool holdsLoneSurrogate(JSStringRef s) {
    const JSChar* c = JSStringGetCharactersPtr(s);
    const size_t n = JSStringGetLength(s);
    for (size_t i = 0; i < n; ++i) {
        if (c[i] < 0xD800 || c[i] > 0xDFFF) continue;
        if (c[i] > 0xDBFF || i + 1 == n || c[i + 1] < 0xDC00 || c[i + 1] > 0xDFFF) return true;
        ++i;
    }
    return false;
}

}  // namespace

std::string nameRefusal(const Str& text, bool distinct) {
    if (text.data && std::memchr(text.data, 0, text.length)) return "holds a NUL character";
    if (distinct && text.replacedSurrogate) return "holds a lone surrogate (half of a UTF-16 pair without the other)";
    return {};
}

std::string refuseName(const Str& text, const char* call, const char* what, bool distinct) {
    const std::string why = nameRefusal(text, distinct);
    if (why.empty()) return {};
    std::string line = std::string(call) + ": the " + what + " " + why + " ('" +
                       logSafe(std::string_view(text.data, std::min<size_t>(text.length, 80))) + "')";
    pkgLogf(3, "%s", line.c_str());
    return line;
}

void Str::convert(JSContextRef ctx, JSValueRef value) {
    lockEntry();
    JSValueRef exc = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, value, &exc);
    if (!s) {
        if (exc) jsc::setPending(ctx, exc);
        return;
    }
    // Straight into the owned buffer (the inline one when it fits); a text the engine's converter
    // stops in (a lone surrogate) goes through jsc::utf8.
    const size_t max = JSStringGetMaximumUTF8CStringSize(s);
    data = max <= sizeof mInline ? mInline : static_cast<char*>(malloc(max));
    const size_t n = data ? JSStringGetUTF8CString(s, data, max) : 0;
    if (n > 0 && jsc::utf16Units(data, n - 1) == JSStringGetLength(s)) {
        length = n - 1;
        JSStringRelease(s);
        if (max > 4096 && n < max / 2)  // a long text kept: give back the room non-ASCII would take
            if (char* fit = static_cast<char*>(realloc(data, n))) data = fit;
        return;
    }
    if (data != mInline) free(data);
    data = nullptr;
    replacedSurrogate = holdsLoneSurrogate(s);
    std::string u = jsc::utf8(s);
    JSStringRelease(s);
    data = u.size() < sizeof mInline ? mInline : static_cast<char*>(malloc(u.size() + 1));
    if (!data) return;
    memcpy(data, u.data(), u.size());
    data[u.size()] = '\0';
    length = u.size();
}

Str::Str(Str&& o) noexcept : data(o.data), length(o.length), replacedSurrogate(o.replacedSurrogate) {
    if (o.data == o.mInline) {
        memcpy(mInline, o.mInline, length + 1);
        data = mInline;
    }
    o.data = nullptr;
    o.length = 0;
}

Str::~Str() {
    if (data != mInline) free(data);
}

struct EngineText {
    JSStringRef string = nullptr;

    EngineText() = default;
    EngineText(const EngineText&) = delete;
    EngineText& operator=(const EngineText&) = delete;
    // The engine's text is counted by a thread-safe reference: any thread may release it.
    ~EngineText() {
        if (string) JSStringRelease(string);
    }
};

namespace {

// Conversion runs in slices of this many bytes, with a look at the stop flag between them.
constexpr size_t kTextSliceBytes = size_t(16) << 20;

}  // namespace

NuText makeText(std::string bytes, std::string& refusal, const std::atomic<bool>* stop) {
    refusal.clear();
    const auto stopped = [&] {
        if (!stop || !stop->load(std::memory_order_relaxed)) return false;
        refusal = "the host is stopping";
        return true;
    };
    if (bytes.empty()) return {};
    if (bytes.size() > kMaxStringBytes) {
        refusal = tooLongText(bytes.size());
        return {};
    }
    auto text = std::make_shared<EngineText>();
    const std::string_view all(bytes);
    // Slices end where the whole text's decoding passes, so each decodes as it would in the whole.
    const std::vector<std::string_view> slices = textSlices(all, kTextSliceBytes);
    // Past the engine's count of 16-bit characters only plain ASCII, or text whose characters
    // take several bytes each, fits: counted before anything is made.
    if (all.size() > kMaxWideStringUnits) {
        TextMeasure measure;
        for (const std::string_view slice : slices) {
            if (stopped()) return {};
            measure.add(slice);
        }
        if (refusal = measure.refusal(); !refusal.empty()) return {};
    }
    bool plain = true;
    for (size_t i = 0; i < slices.size() && plain; ++i) {
        if (stopped()) return {};
        plain = std::memchr(slices[i].data(), 0, slices[i].size()) == nullptr && core::isValidUtf8(slices[i]);
    }
    if (plain) {
        // Well-formed UTF-8 without NUL: the engine's own constructor, which keeps plain ASCII in
        // 8-bit characters, reads the terminator std::string holds. Its working buffer goes back
        // to the engine's allocator, where the main thread's copy of the string finds it.
        text->string = JSStringCreateWithUTF8CString(bytes.c_str());
        return NuText{std::move(text)};
    }
    size_t units = 0;
    for (const std::string_view slice : slices) {
        if (stopped()) return {};
        units += decodedUnits(slice);
    }
    std::vector<uint16_t> wide;
    wide.reserve(units);
    for (const std::string_view slice : slices) {
        if (stopped()) return {};
        auto* s = reinterpret_cast<const unsigned char*>(slice.data());
        for (size_t i = 0; i < slice.size();) {
            uint32_t cp = core::decodeUtf8Char(s, slice.size(), i);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                wide.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
                cp = 0xDC00 + (cp & 0x3FF);
            }
            wide.push_back(static_cast<uint16_t>(cp));
        }
    }
    std::string().swap(bytes);
    static_assert(sizeof(JSChar) == sizeof(uint16_t));
    text->string = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide.data()), wide.size());
    return NuText{std::move(text)};
}

std::string textUtf8(const NuText& text) { return text.text ? jsc::utf8(text.text->string) : std::string(); }

JSValueRef textValue(JSContextRef ctx, const NuText& text) {
    lockEntry();
    if (!text.text || !text.text->string) {
        JSStringRef empty = JSStringCreateWithUTF8CString("");
        JSValueRef v = JSValueMakeString(ctx, empty);
        JSStringRelease(empty);
        return v;
    }
    return JSValueMakeString(ctx, text.text->string);
}

JSValueRef makeString(const char* bytes, size_t length) {
    lockEntry();
    JSStringRef s = jsc::jsString(bytes, length);
    JSValueRef v = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueProtect(global_ctx, v);
    return v;
}

}  // namespace jsb
