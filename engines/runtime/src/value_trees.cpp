#include "value_trees.h"

#include <core/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace jsb {
namespace trees {
namespace {

// The flattened form, shared by both directions: a sequence of numbers, each node a tag and its
// operands, with strings (values and keys) as lengths into one joined string in the same order.
enum Tag : int {
    kNull = 0,
    kFalse = 1,
    kTrue = 2,
    kNumber = 3,        // value
    kString = 4,        // length in UTF-16 units
    kArray = 5,         // count, then the elements
    kObject = 6,        // count, then per member the key's length and the value
    kOther = 7,         // the next value of the "others" array, converted node by node
    kUndefined = 8,     // made only: an alternative `other` turned into nothing
    kScalarArray = 9,   // made only: count (1 to 16), then that many scalar nodes
    kIndexThrew = 10,   // read only: index; reading that element threw
    kKeyThrew = 11,     // read only, as a member's value: the key; reading that property threw
    kTooDeep = 12,      // read only: the nesting limit was reached
    kTooLong = 13,      // read only: an array longer than kMaxArrayLength
    kAscii = 14,        // read only: length, then each character's code (below 128)
};

// The reader. Plain objects (of this world's Object.prototype) and arrays are flattened; every
// other value goes to `others`. Each array is also listed, because a proxy standing for an array
// passes Array.isArray but is read as an object: native code checks each one (many are handed to
// it in batches, as the arguments of one call of `check`). The first failure ends the walk with
// its tag, as the node-by-node reader stops at it. A getter that throws is caught by the one try
// around the walk (a try per property read costs more), which finds what was being read in the
// variables set before each read; object counts are written as members are added, so they are
// right wherever the walk stops.
//
// The numbers start with a header: their count, the joined text's length and the number of keys
// in the key table. Object keys cross as indices into a table both sides keep for the world: a
// new key is sent once with its text (-1, its length) and from then on as its index; keys that
// do not fit the table are sent with their text each time (-2, its length). Native code passes
// the count of keys it has taken in, and the table forgets any it did not (a decode that stopped
// early). The result is the numbers alone when nothing else is needed, else [numbers, text,
// others, arrays...]. A grown buffer is replaced and the old one marked (-1 as its count), so
// native code knows the numbers are in its kept buffer without reading the result.
//
// The engine's functions it uses come from `intrinsics` (see captureIntrinsics): the script names
// no global.
const char kFlattenScript[] = R"((function (intrinsics, check) {
'use strict';
var OP = intrinsics.objectPrototype, protoOf = intrinsics.getPrototypeOf, isArray = intrinsics.isArray;
var F64 = intrinsics.Float64Array, apply = intrinsics.apply;
var uncurry = apply(intrinsics.bind, intrinsics.bind, [intrinsics.call]);
var setFrom = uncurry(intrinsics.float64Set), join = uncurry(intrinsics.join);
var slice = uncurry(intrinsics.slice), batch = 4096;
var buf = new F64(1024), cap = 1024, n = 3, limit = 64, maxLength = 0, others = null;
// The first string and array wait in variables: a small tree then allocates one array at most.
var str1 = null, strs = null, nStrs = 0, array1 = null, list = null, nArrays = 0;
var ids = intrinsics.create(null), keys = [], maxKeys = 1024, maxKeyLength = 48;
// What is being read: 1 a member (of the object at `atObject` with `members` before it, name
// `name`), 2 an element (index `index`); 0 nothing.
var reading = 0, atObject = 0, members = 0, name = '', index = 0;
function grow(k) {
  var size = cap * 2; if (size < n + k) size = n + k;
  var b = new F64(size); setFrom(b, buf); buf[0] = -1; buf = b; cap = size;
}
function text(v) {
  if (nStrs === 0) str1 = v; else if (nStrs === 1) strs = [str1, v]; else strs[nStrs] = v;
  nStrs++;
}
// The first few characters of a read cross as numbers when they are ASCII: a small tree then
// needs no joined text, which costs native code several engine calls to take.
var codes = intrinsics.create(null), ascii = '\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f !"#$%&\x27()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f', inlineLeft = 0;
for (var i = 0; i < 128; i++) codes[ascii[i]] = i;
function string(v) {
  var l = v.length;
  if (l <= inlineLeft) {
    if (n + 2 + l > cap) grow(2 + l);
    var at = n;
    buf[n++] = 14; buf[n++] = l;
    for (var j = 0; j < l; j++) {
      var c = codes[v[j]];
      if (c === undefined) { n = at; break; }
      buf[n++] = c;
    }
    if (n !== at) { inlineLeft -= l; return; }
  }
  buf[n++] = 4; buf[n++] = l; text(v);
}
function key(k) {
  var id = ids[k];
  if (id !== undefined) { buf[n++] = id; return; }
  if (keys.length < maxKeys && k.length <= maxKeyLength) {
    ids[k] = keys.length; keys[keys.length] = k; buf[n++] = -1;
  } else {
    buf[n++] = -2;
  }
  buf[n++] = k.length; text(k);
}
// Numbers, strings and booleans inside arrays and objects are written where they are met (as here),
// sparing a call per value.
function walk(v, d) {
  if (n + 2 > cap) grow(2);
  switch (typeof v) {
  case 'number': buf[n++] = 3; buf[n++] = v; return true;
  case 'string': string(v); return true;
  case 'boolean': buf[n++] = v ? 2 : 1; return true;
  case 'undefined': case 'function': buf[n++] = 0; return true;
  case 'object':
    if (v === null) { buf[n++] = 0; return true; }
    if (isArray(v)) return walkArray(v, d);
    if (protoOf(v) === OP) return walkObject(v, d);
  }
  buf[n++] = 7;
  if (others === null) others = [];
  others[others.length] = v;
  return true;
}
function walkArray(a, d) {
  if (d >= limit) { buf[n++] = 12; return false; }
  if (nArrays === 0) array1 = a; else if (nArrays === 1) list = [null, null, null, array1, a]; else list[3 + nArrays] = a;
  nArrays++;
  var len; try { len = a.length >>> 0; } catch (e) { len = 0; }
  if (len > maxLength) { buf[n++] = 13; return false; }
  buf[n++] = 5; buf[n++] = len;
  for (var i = 0; i < len; i++) {
    index = i; reading = 2;
    var v = a[i];
    reading = 0;
    if (n + 2 > cap) grow(2);
    var t = typeof v;
    if (t === 'number') { buf[n++] = 3; buf[n++] = v; }
    else if (t === 'string') string(v);
    else if (t === 'boolean') { buf[n++] = v ? 2 : 1; }
    else if (!walk(v, d + 1)) return false;
  }
  return true;
}
function walkObject(o, d) {
  if (d >= limit) { buf[n++] = 12; return false; }
  var at = n, c = 0;
  buf[n++] = 6; buf[n++] = 0;
  for (var k in o) {
    atObject = at; members = c; name = k; reading = 1;
    var v = o[k];
    reading = 0;
    if (v === undefined || typeof v === 'function') continue;
    if (n + 4 > cap) grow(4);
    key(k); buf[at + 1] = ++c;
    var t = typeof v;
    if (t === 'number') { buf[n++] = 3; buf[n++] = v; }
    else if (t === 'string') string(v);
    else if (t === 'boolean') { buf[n++] = v ? 2 : 1; }
    else if (!walk(v, d + 1)) return false;
  }
  return true;
}
// A getter that threw ends the walk with its tag, where the node-by-node reader stops.
function threw() {
  if (n + 5 > cap) grow(5);
  if (reading === 2) { buf[n++] = 10; buf[n++] = index; return; }
  buf[atObject + 1] = members + 1; key(name); buf[n++] = 11; key(name);
}
return function (root, depth, lim, maxLen, known) {
  if (known < keys.length) {
    for (var i = known; i < keys.length; i++) delete ids[keys[i]];
    keys.length = known;
  }
  n = 3; limit = lim; maxLength = maxLen; reading = 0; inlineLeft = 32;
  str1 = strs = others = array1 = list = null; nStrs = nArrays = 0;
  buf[2] = keys.length;
  try { walk(root, depth); } catch (e) { if (reading === 0) throw e; threw(); }
  buf[0] = n;
  var joined = nStrs === 0 ? '' : nStrs === 1 ? str1 : join(strs, '');
  buf[1] = joined.length;
  // A few arrays are checked one by one natively, cheaper than entering a native call.
  for (var i = 0; nArrays >= 8 && i < nArrays; i += batch)
    apply(check, undefined, slice(list, 3 + i, 3 + i + batch));
  var r = buf;
  if (nArrays > 1) { list[0] = buf; list[1] = joined; list[2] = others; r = list; }
  else if (nArrays === 1) r = [buf, joined, others, array1];
  else if (others !== null || joined.length) r = [buf, joined, others];
  str1 = strs = others = array1 = list = null; nStrs = nArrays = 0; name = '';
  return r;
};
}))";

// The builder: objects get their members by assignment and arrays their elements by index, as
// the node-by-node maker sets them; small arrays of scalars are made whole, as with one engine
// call. Like the reader, it takes the engine's functions from `intrinsics`.
std::string buildScript() {
    std::string s = R"((function (intrinsics) {
'use strict';
var bind = intrinsics.bind, substring = intrinsics.apply(bind, bind, [intrinsics.call])(intrinsics.substring);
var buf, i, str, sp, others, oi, keys;
function text() { var e = sp + buf[i++]; var s = substring(str, sp, e); sp = e; return s; }
function make() {
  switch (buf[i++]) {
  case 0: return null;
  case 1: return false;
  case 2: return true;
  case 3: return buf[i++];
  case 4: return text();
  case 5: { var c = buf[i++], a = []; for (var j = 0; j < c; j++) a[j] = make(); return a; }
  case 6: { var c = buf[i++], o = {}; for (var j = 0; j < c; j++) { var k = keys[buf[i++]]; o[k] = make(); } return o; }
  case 7: return others[oi++];
  case 8: return undefined;
  case 9: return small();
  }
}
function small() {
  var m = make;
  switch (buf[i++]) {
)";
    for (int count = 1; count <= 16; ++count) {
        s += "  case " + std::to_string(count) + ": return [";
        for (int k = 0; k < count; ++k) s += k ? ", m()" : "m()";
        s += "];\n";
    }
    s += R"(  }
}
return function (b, s, ks, o) {
  buf = b; i = 0; str = s; sp = 0; others = o; oi = 0; keys = [];
  for (var kc = buf[i++], kp = 0, j = 0; j < kc; j++) { var e = kp + buf[i++]; keys[j] = substring(ks, kp, e); kp = e; }
  var r = make();
  buf = str = others = keys = null;
  return r;
};
}))";
    return s;
}

struct TreeState {
    JSGlobalContextRef ctx = nullptr;  // the world the helpers below belong to
    JSObjectRef flatten = nullptr;     // each protected
    JSObjectRef build = nullptr;
    // The flattener's number buffer, kept between reads while it does not grow (protected), with
    // where its numbers are: the engine keeps a typed array's memory in place once it was asked
    // for it.
    JSObjectRef numbers = nullptr;
    const double* numbersData = nullptr;
    size_t numbersCapacity = 0;
    // Per array the flattener listed, in order, whether it is an engine array (the proxies that
    // stand for arrays are not).
    std::vector<uint8_t> arrayKinds;
    // The object keys of the world's key table, in the order the flattener numbered them.
    std::vector<std::string> keys;
    // The joined text as UTF-8, kept between reads (only grown).
    std::vector<char> text;
    // A block allocated after each large result (see keepHeapTop); never touched.
    void* heapTop = nullptr;
    bool busy = false;                 // a bulk conversion is running: nested ones go node by node
    bool enabled = true;
};

TreeState& state() {
    static TreeState s;
    return s;
}

// The engine's functions the helpers use, read from a world's global object before any of its
// scripts runs: a script that later replaces Array.isArray or the like, or declares a global of
// the same name, cannot change them. Each is a property path from the global object.
struct Intrinsic {
    const char* name;  // the member of the script's `intrinsics`
    const char* path;
};
constexpr Intrinsic kIntrinsics[] = {
    {"objectPrototype", "Object.prototype"},    {"getPrototypeOf", "Object.getPrototypeOf"},
    {"create", "Object.create"},                {"isArray", "Array.isArray"},
    {"Float64Array", "Float64Array"},           {"float64Set", "Float64Array.prototype.set"},
    {"bind", "Function.prototype.bind"},        {"call", "Function.prototype.call"},
    {"join", "Array.prototype.join"},           {"slice", "Array.prototype.slice"},
    {"apply", "Reflect.apply"},                 {"substring", "String.prototype.substring"},
};

// Per world (its global context), the object of its intrinsics (protected). The helpers themselves
// are made from them on the world's first bulk conversion.
std::vector<std::pair<JSGlobalContextRef, JSObjectRef>>& worldIntrinsics() {
    static std::vector<std::pair<JSGlobalContextRef, JSObjectRef>> list;
    return list;
}

JSObjectRef captureIntrinsics(JSGlobalContextRef ctx) {
    // No prototype: the script's reads of it never reach anything a script could have changed.
    JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
    JSObjectSetPrototype(ctx, out, JSValueMakeNull(ctx));
    for (const Intrinsic& in : kIntrinsics) {
        JSValueRef v = JSContextGetGlobalObject(ctx);
        for (const char *at = in.path, *end; v && JSValueIsObject(ctx, v); at = end + 1) {
            end = strchr(at, '.');
            const std::string segment = end ? std::string(at, end) : std::string(at);
            JSStringRef key = JSStringCreateWithUTF8CString(segment.c_str());
            v = JSObjectGetProperty(ctx, JSValueToObject(ctx, v, nullptr), key, nullptr);
            JSStringRelease(key);
            if (!end) break;
        }
        if (!v || !JSValueIsObject(ctx, v)) return nullptr;
        JSStringRef key = JSStringCreateWithUTF8CString(in.name);
        JSObjectSetProperty(ctx, out, key, v, kJSPropertyAttributeNone, nullptr);
        JSStringRelease(key);
    }
    JSValueProtect(ctx, out);
    return out;
}

JSObjectRef intrinsicsOf(JSGlobalContextRef ctx) {
    auto& list = worldIntrinsics();
    for (const auto& [world, object] : list)
        if (world == ctx) return object;
    // A context that was never prepared (made outside the runtime): its globals as they are now.
    JSObjectRef object = captureIntrinsics(ctx);
    if (object) list.emplace_back(ctx, object);
    return object;
}

// A helper: the function its script's outer function returns when called with `args`.
JSObjectRef makeHelper(JSContextRef ctx, const char* text, const JSValueRef* args, size_t count) {
    JSStringRef script = JSStringCreateWithUTF8CString(text);
    JSValueRef outer = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    if (!outer || !JSValueIsObject(ctx, outer)) return nullptr;
    JSObjectRef outerObject = JSValueToObject(ctx, outer, nullptr);
    if (!outerObject || !JSObjectIsFunction(ctx, outerObject)) return nullptr;
    JSValueRef r = JSObjectCallAsFunction(ctx, outerObject, nullptr, count, args, nullptr);
    if (!r || !JSValueIsObject(ctx, r)) return nullptr;
    JSObjectRef f = JSValueToObject(ctx, r, nullptr);
    if (!f || !JSObjectIsFunction(ctx, f)) return nullptr;
    JSValueProtect(ctx, f);
    return f;
}

// The flattener's `check`: records for each argument whether it is an engine array.
JSValueRef checkArrays(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    EngineLock lock(ctx);
    std::vector<uint8_t>& kinds = state().arrayKinds;
    for (size_t i = 0; i < argc; ++i) kinds.push_back(JSValueIsArray(ctx, argv[i]) ? 1 : 0);
    return JSValueMakeUndefined(ctx);
}

// The flattener, made by calling the outer function of its script with the intrinsics and `check`.
JSObjectRef makeFlatten(JSContextRef ctx, JSObjectRef intrinsics) {
    const JSValueRef args[2] = {intrinsics, JSObjectMakeFunctionWithCallback(ctx, nullptr, checkArrays)};
    return makeHelper(ctx, kFlattenScript, args, 2);
}

// Lets go of the helpers, their number buffer and key table: they belong to one world and would
// keep it alive. ctx is any context of the engine.
void dropHelpers(JSContextRef ctx) {
    TreeState& s = state();
    for (JSObjectRef* p : {&s.flatten, &s.build, &s.numbers}) {
        if (*p) JSValueUnprotect(ctx, *p);
        *p = nullptr;
    }
    s.numbersData = nullptr;
    s.numbersCapacity = 0;
    s.keys.clear();
    s.ctx = nullptr;
}

// The helpers of the current world, made on first use in each world.
bool ready(JSContextRef ctx) {
    TreeState& s = state();
    if (s.ctx == global_ctx) return s.flatten && s.build;
    // The old world may be gone: release through the current context, which shares the engine.
    dropHelpers(ctx);
    s.ctx = global_ctx;
    JSObjectRef intrinsics = intrinsicsOf(global_ctx);
    if (!intrinsics) return false;
    static const std::string kBuild = buildScript();
    s.flatten = makeFlatten(ctx, intrinsics);
    const JSValueRef arg = intrinsics;
    s.build = makeHelper(ctx, kBuild.c_str(), &arg, 1);
    return s.flatten && s.build;
}

class BusyScope {
public:
    BusyScope() { state().busy = true; }
    ~BusyScope() { state().busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// ---- reading

enum class Step { kOk, kFailed, kRestart };

// UTF-16 units as UTF-8 (a lone surrogate becomes U+FFFD), with a quick path for ASCII.
void appendText(const uint16_t* units, size_t n, std::string& out) {
    const size_t at = out.size();
    out.resize(at + n);
    char* to = out.data() + at;
    size_t ascii = 0;
    for (; ascii < n && units[ascii] < 0x80; ++ascii) to[ascii] = static_cast<char>(units[ascii]);
    if (ascii == n) return;
    out.resize(at + ascii);
    core::utf16ToUtf8(units + ascii, n - ascii, out);
}

struct Flat {
    JSContextRef ctx;
    int limit;
    const double* nums;
    size_t count;
    size_t at = 0;
    const uint16_t* chars;             // the joined text as UTF-16, or
    const char* ascii;                 // when it is all ASCII, as bytes
    size_t charCount;
    size_t charAt = 0;
    JSObjectRef parts = nullptr;       // null when the result was the numbers alone
    JSObjectRef others = nullptr;
    unsigned otherAt = 0;
    unsigned arrayAt = 0;
    std::vector<std::string>& keys;

    // Element `index` of the others, fetching their list on first use.
    JSValueRef other(unsigned index) {
        if (!others) {
            JSValueRef v = parts ? JSObjectGetPropertyAtIndex(ctx, parts, 2, nullptr) : nullptr;
            if (!v || !JSValueIsObject(ctx, v)) return nullptr;
            others = JSValueToObject(ctx, v, nullptr);
        }
        return JSObjectGetPropertyAtIndex(ctx, others, index, nullptr);
    }
    // The array listed `index`-th (they follow the three parts).
    JSValueRef array(unsigned index) {
        return parts ? JSObjectGetPropertyAtIndex(ctx, parts, 3 + index, nullptr) : nullptr;
    }

    bool number(double& out) {
        if (at >= count) return false;
        out = nums[at++];
        return true;
    }
    bool length(size_t& out) {
        double d;
        if (!number(d) || !(d >= 0) || d > static_cast<double>(charCount - charAt)) return false;
        out = static_cast<size_t>(d);
        return true;
    }
    bool text(std::string* out) {
        size_t n;
        if (!length(n)) return false;
        if (out) {
            if (ascii) out->append(ascii + charAt, n);
            else appendText(chars + charAt, n, *out);
        }
        charAt += n;
        return true;
    }
    // An object key: an index into the key table, or its text (-1: a new entry of the table, -2:
    // this once). New entries are taken in even when the key is skipped, as the flattener counts
    // them.
    bool key(std::string* out) {
        double d;
        if (!number(d)) return false;
        if (d >= 0) {
            if (d >= static_cast<double>(keys.size())) return false;
            if (out) *out = keys[static_cast<size_t>(d)];
            return true;
        }
        if (d == -2) return text(out);
        if (d != -1) return false;
        std::string k;
        if (!text(&k)) return false;
        keys.push_back(std::move(k));
        if (out) *out = keys.back();
        return true;
    }
};

// A number into a fresh node: integral ones as int32 (-0 stays a double), non-finite ones null.
void putNumber(NuValue& out, double d) {
    if (!std::isfinite(d)) return;
    if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d)))
        out.storage().emplace<int32_t>(static_cast<int32_t>(d));
    else
        out.storage().emplace<double>(d);
}

std::string nestingError(int limit) {
    return "nested deeper than " + std::to_string(limit) + " levels (a cycle?)";
}

// Decodes one node into out, or past it when out is null (a subtree read another way). A stop
// found while skipping means the flattened form ends inside that subtree, so the whole read
// starts again node by node.
Step decode(Flat& f, NuValue* out, std::string& error, int depth) {
    double tag;
    if (!f.number(tag)) return Step::kRestart;
    switch (static_cast<int>(tag)) {
        case kNull:
            return Step::kOk;  // nodes start null
        case kFalse:
        case kTrue:
            if (out) out->storage().emplace<bool>(static_cast<int>(tag) == kTrue);
            return Step::kOk;
        case kNumber: {
            double d;
            if (!f.number(d)) return Step::kRestart;
            if (out) putNumber(*out, d);
            return Step::kOk;
        }
        case kAscii: {
            double d;
            if (!f.number(d) || !(d >= 0) || d > static_cast<double>(f.count - f.at)) return Step::kRestart;
            const auto length = static_cast<size_t>(d);
            std::string* text = out ? &out->storage().emplace<std::string>(length, '\0') : nullptr;
            for (size_t i = 0; i < length; ++i) {
                const double code = f.nums[f.at++];
                if (!(code >= 0 && code < 128)) return Step::kRestart;
                if (text) (*text)[i] = static_cast<char>(code);
            }
            return Step::kOk;
        }
        case kString: {
            if (!out) return f.text(nullptr) ? Step::kOk : Step::kRestart;
            // Straight into the node: no string or value moved afterwards.
            return f.text(&out->storage().emplace<std::string>()) ? Step::kOk : Step::kRestart;
        }
        case kArray: {
            double d;
            if (!f.number(d) || !(d >= 0) || d > kMaxArrayLength) return Step::kRestart;
            const auto length = static_cast<uint32_t>(d);
            const unsigned index = f.arrayAt++;
            if (!out) {
                for (uint32_t i = 0; i < length; ++i)
                    if (decode(f, nullptr, error, depth + 1) != Step::kOk) return Step::kRestart;
                return Step::kOk;
            }
            const std::vector<uint8_t>& kinds = state().arrayKinds;
            JSValueRef node = nullptr;
            bool engineArray = index < kinds.size() && kinds[index];
            if (!engineArray) {
                node = f.array(index);
                engineArray = node && JSValueIsArray(f.ctx, node);
            }
            if (!engineArray) {
                // Not an engine array (a proxy): skip its flattened form and read it as the
                // node-by-node reader does.
                for (uint32_t i = 0; i < length; ++i)
                    if (decode(f, nullptr, error, depth + 1) != Step::kOk) return Step::kRestart;
                return readNode(f.ctx, node, *out, error, depth, f.limit) ? Step::kOk : Step::kFailed;
            }
            // Every element takes at least one number: no more than the numbers left are reserved
            // (a walk that failed ends early).
            auto& items = out->storage().emplace<NuValue::Array>();
            items.reserve(std::min<size_t>(length, f.count - f.at));
            for (uint32_t i = 0; i < length; ++i) {
                Step step = decode(f, &items.emplace_back(), error, depth + 1);
                if (step != Step::kOk) return step;
            }
            return Step::kOk;
        }
        case kObject: {
            double d;
            if (!f.number(d) || !(d >= 0) || d > static_cast<double>(f.count)) return Step::kRestart;
            const auto count = static_cast<size_t>(d);
            if (!out) {
                for (size_t i = 0; i < count; ++i)
                    if (!f.key(nullptr) || decode(f, nullptr, error, depth + 1) != Step::kOk) return Step::kRestart;
                return Step::kOk;
            }
            auto& members = out->storage().emplace<NuValue::Object>();
            members.reserve(std::min(count, f.count - f.at));
            for (size_t i = 0; i < count; ++i) {
                auto& member = members.emplace_back();
                if (!f.key(&member.first)) return Step::kRestart;
                Step step = decode(f, &member.second, error, depth + 1);
                if (step != Step::kOk) return step;
            }
            return Step::kOk;
        }
        case kOther: {
            const unsigned index = f.otherAt++;
            if (!out) return Step::kOk;
            JSValueRef node = f.other(index);
            if (!node) return Step::kRestart;
            return readNode(f.ctx, node, *out, error, depth, f.limit) ? Step::kOk : Step::kFailed;
        }
        case kIndexThrew: {
            double i;
            if (!out || !f.number(i)) return Step::kRestart;
            error = "reading [" + std::to_string(static_cast<uint32_t>(i)) + "] threw";
            return Step::kFailed;
        }
        case kKeyThrew: {
            std::string key;
            if (!out || !f.key(&key)) return Step::kRestart;
            error = "reading " + key + " threw";
            return Step::kFailed;
        }
        case kTooDeep:
            if (!out) return Step::kRestart;
            error = nestingError(f.limit);
            return Step::kFailed;
        case kTooLong:
            if (!out) return Step::kRestart;
            error = tooLongError();
            return Step::kFailed;
        default:
            return Step::kRestart;
    }
}

// ---- making

struct Serialized {
    std::vector<double> nums;
    std::vector<uint16_t> chars;
    std::vector<JSValueRef> others;  // each protected until the array of them is made
    // Object keys, each once: members refer to them by index, so the builder makes (and the
    // engine interns) each key string once rather than once per object.
    std::unordered_map<std::string, uint32_t> keyIndex;
    std::vector<double> keyLengths;
    std::vector<uint16_t> keyChars;
};

bool isScalar(const NuValue& v) {
    switch (v.kind()) {
        case NuValue::kNull: case NuValue::kBool: case NuValue::kInt: case NuValue::kDouble: return true;
        default: return false;
    }
}

void putScalar(Serialized& s, const NuValue& v) {
    switch (v.kind()) {
        case NuValue::kBool: s.nums.push_back(v.get<bool>() ? kTrue : kFalse); return;
        case NuValue::kInt:
            s.nums.push_back(kNumber);
            s.nums.push_back(v.get<int32_t>());
            return;
        case NuValue::kDouble:
            s.nums.push_back(kNumber);
            s.nums.push_back(v.get<double>());
            return;
        default: s.nums.push_back(kNull); return;
    }
}

void appendUnits(std::vector<uint16_t>& chars, const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        chars.insert(chars.end(), text.begin(), text.end());
    } else {
        // The same conversion as every string made from bytes (U+FFFD for ill-formed UTF-8).
        std::vector<uint16_t> units;
        core::utf8ToUtf16(text, units);
        chars.insert(chars.end(), units.begin(), units.end());
    }
}

void putText(Serialized& s, const std::string& text) {
    const size_t before = s.chars.size();
    appendUnits(s.chars, text);
    s.nums.push_back(static_cast<double>(s.chars.size() - before));
}

// In the order jsb::makeData converts: so `other` runs for the same values in the same order.
void serialize(Serialized& s, const NuValue& value, MakeOther other) {
    switch (value.kind()) {
        case NuValue::kNull: case NuValue::kBool: case NuValue::kInt: case NuValue::kDouble:
            putScalar(s, value);
            return;
        case NuValue::kString:
            s.nums.push_back(kString);
            putText(s, value.get<std::string>());
            return;
        case NuValue::kArray: {
            const auto& items = value.get<NuValue::Array>();
            if (!items.empty() && items.size() <= 16 && std::all_of(items.begin(), items.end(), isScalar)) {
                s.nums.push_back(kScalarArray);
                s.nums.push_back(static_cast<double>(items.size()));
                for (const NuValue& item : items) putScalar(s, item);
                return;
            }
            s.nums.push_back(kArray);
            s.nums.push_back(static_cast<double>(items.size()));
            for (const NuValue& item : items) serialize(s, item, other);
            return;
        }
        case NuValue::kObject: {
            const auto& members = value.get<NuValue::Object>();
            s.nums.push_back(kObject);
            s.nums.push_back(static_cast<double>(members.size()));
            for (const auto& [key, member] : members) {
                auto [it, added] = s.keyIndex.try_emplace(key, static_cast<uint32_t>(s.keyLengths.size()));
                if (added) {
                    const size_t before = s.keyChars.size();
                    appendUnits(s.keyChars, key);
                    s.keyLengths.push_back(static_cast<double>(s.keyChars.size() - before));
                }
                s.nums.push_back(it->second);
                serialize(s, member, other);
            }
            return;
        }
        case NuValue::kBytes: {
            const auto& bytes = value.get<NuValue::Bytes>();
            s.nums.push_back(kOther);
            s.others.push_back(typedArrayCopy("Uint8Array", bytes.data(), bytes.size()));
            return;
        }
        case NuValue::kPointer: case NuValue::kError: case NuValue::kJson: case NuValue::kText: {
            JSValueRef v = other ? other(value) : nullptr;
            if (!v || jsc::isMarker(v)) {
                s.nums.push_back(kUndefined);
                return;
            }
            s.nums.push_back(kOther);
            s.others.push_back(v);
            return;
        }
    }
    s.nums.push_back(kUndefined);
}

// Node count, and whether the nesting stays shallow enough for the script builder's recursion.
size_t countNodes(const NuValue& value, size_t cap, int depth, bool& shallow) {
    if (depth > 512) shallow = false;
    size_t n = 1;
    if (value.kind() == NuValue::kArray) {
        for (const NuValue& item : value.get<NuValue::Array>()) {
            if (n >= cap || !shallow) break;
            n += countNodes(item, cap - n, depth + 1, shallow);
        }
    } else if (value.kind() == NuValue::kObject) {
        for (const auto& member : value.get<NuValue::Object>()) {
            if (n >= cap || !shallow) break;
            n += countNodes(member.second, cap - n, depth + 1, shallow);
        }
    }
    return n;
}

void freeNumbers(void* bytes, void*) { free(bytes); }

}  // namespace

void setEnabled(bool on) { state().enabled = on; }

void prepareWorld(JSGlobalContextRef ctx) { intrinsicsOf(ctx); }

void releaseWorld(JSGlobalContextRef ctx) {
    if (state().ctx == ctx) dropHelpers(ctx);
    auto& list = worldIntrinsics();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first != ctx) continue;
        JSValueUnprotect(ctx, it->second);
        list.erase(it);
        return;
    }
}

size_t nodeCount(const NuValue& value, size_t cap) {
    bool shallow = true;
    const size_t n = countNodes(value, cap, 0, shallow);
    return shallow ? n : 0;
}

constexpr size_t kMaxScratchText = size_t{4} << 20;

// The text's bytes when it is all ASCII (one byte per unit), converted into `scratch`; null
// otherwise. Converting to bytes directly spares the engine's UTF-16 copy of 8-bit text.
const char* asciiText(JSStringRef text, size_t units, std::vector<char>& scratch) {
    const size_t size = JSStringGetMaximumUTF8CStringSize(text);
    if (size > kMaxScratchText) return nullptr;  // not kept: very long texts go as UTF-16
    if (scratch.size() < size) scratch.resize(size);
    const size_t written = JSStringGetUTF8CString(text, scratch.data(), size);
    // A conversion that stopped early (a lone surrogate) writes fewer bytes unless it wrote
    // non-ASCII ones first, which the scan finds.
    if (written != units + 1) return nullptr;
    const char* bytes = scratch.data();
    for (size_t i = 0; i < units; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return nullptr;
    return bytes;
}

// The C library returns the top of its heap to the system when a free leaves a large free area
// there, and a large result lies at the top when it was just made: freed by its reader, its pages
// would go back to the system and the next large read would fault them all in again. A small
// block taken after each large result (the previous one released only then) sits above it, so
// the freed pages stay for the next read. Where the block lands lower, it costs only its size.
constexpr size_t kLargeResult = 16384;  // numbers in the flattened form (results of a few hundred KB)
constexpr size_t kHeapTopBytes = 96 * 1024;  // below the smallest size the library maps apart

void keepHeapTop() {
    TreeState& s = state();
    void* block = malloc(kHeapTopBytes);
    free(s.heapTop);
    s.heapTop = block;
}

// Keeps the flattener's new number buffer, finding its numbers once.
void keepNumbers(JSContextRef ctx, JSValueRef nums) {
    TreeState& s = state();
    if (s.numbers) JSValueUnprotect(ctx, s.numbers);
    s.numbers = nullptr;
    s.numbersData = nullptr;
    s.numbersCapacity = 0;
    if (!nums || JSValueGetTypedArrayType(ctx, nums, nullptr) != kJSTypedArrayTypeFloat64Array) return;
    JSObjectRef object = JSValueToObject(ctx, nums, nullptr);
    auto* base = static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
    const size_t capacity = JSObjectGetTypedArrayLength(ctx, object, nullptr);
    if (!base || capacity < 3) return;
    JSValueProtect(ctx, object);
    s.numbers = object;
    s.numbersData = reinterpret_cast<const double*>(base + JSObjectGetTypedArrayByteOffset(ctx, object, nullptr));
    s.numbersCapacity = capacity;
}

Read readTree(JSContextRef ctx, JSValueRef root, NuValue& out, std::string& error, int depth, int limit) {
    TreeState& s = state();
    if (s.busy || !s.enabled || !ready(ctx)) return Read::kUnavailable;
    BusyScope busy;
    s.arrayKinds.clear();
    JSValueRef args[5] = {root, JSValueMakeNumber(ctx, depth), JSValueMakeNumber(ctx, limit),
                          JSValueMakeNumber(ctx, kMaxArrayLength),
                          JSValueMakeNumber(ctx, static_cast<double>(s.keys.size()))};
    JSValueRef exc = nullptr;
    JSValueRef result = JSObjectCallAsFunction(ctx, s.flatten, nullptr, 5, args, &exc);

    Flat f{ctx, limit, nullptr, 0, 3, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, s.keys};
    JSStringRef chars = nullptr;
    struct Release {
        JSStringRef& s;
        ~Release() {
            if (s) JSStringRelease(s);
        }
    } releaseChars{chars};
    // The flattener made its result itself with the engine's own constructors; the checks guard
    // against nothing but a fault here.
    if (result && !exc && JSValueIsObject(ctx, result)) {
        // The numbers are in the kept buffer unless the flattener replaced it (its count then
        // reads -1); the result is either the numbers alone or the parts.
        JSObjectRef parts = nullptr;
        if (s.numbers && s.numbersData[0] >= 1) {
            if (result != s.numbers) parts = JSValueToObject(ctx, result, nullptr);
        } else if (JSValueGetTypedArrayType(ctx, result, nullptr) == kJSTypedArrayTypeFloat64Array) {
            keepNumbers(ctx, result);
        } else {
            parts = JSValueToObject(ctx, result, nullptr);
            keepNumbers(ctx, parts ? JSObjectGetPropertyAtIndex(ctx, parts, 0, nullptr) : nullptr);
        }
        const double* header = s.numbers ? s.numbersData : nullptr;
        if (header && header[2] != static_cast<double>(s.keys.size())) {
            // Out of step (never expected): both sides start their key tables again.
            s.keys.clear();
            header = nullptr;
        }
        bool valid = header && header[0] >= 3 && header[0] <= static_cast<double>(s.numbersCapacity);
        if (valid && header[1] > 0) {
            JSValueRef text = parts ? JSObjectGetPropertyAtIndex(ctx, parts, 1, nullptr) : nullptr;
            chars = text && JSValueIsString(ctx, text) ? JSValueToStringCopy(ctx, text, nullptr) : nullptr;
            valid = chars != nullptr;
            if (valid) {
                f.charCount = JSStringGetLength(chars);
                f.ascii = asciiText(chars, f.charCount, s.text);
                static_assert(sizeof(JSChar) == sizeof(uint16_t));
                if (!f.ascii) f.chars = reinterpret_cast<const uint16_t*>(JSStringGetCharactersPtr(chars));
            }
        }
        if (valid) {
            f.nums = header;
            f.count = static_cast<size_t>(header[0]);
            f.parts = parts;
        }
    }

    Step step = Step::kRestart;
    NuValue decoded;
    if (f.nums) step = decode(f, &decoded, error, depth);
    if (step == Step::kRestart) {
        // Still busy: the node-by-node reader does not come back here.
        decoded = NuValue();
        if (!readNode(ctx, root, decoded, error, depth, limit)) return Read::kFailed;
        step = Step::kOk;
    }
    if (step == Step::kFailed) return Read::kFailed;
    if (f.count >= kLargeResult) keepHeapTop();
    out = std::move(decoded);
    return Read::kDone;
}

JSValueRef makeTree(JSContextRef ctx, const NuValue& value, MakeOther other) {
    TreeState& s = state();
    if (s.busy || !s.enabled || !ready(ctx)) return nullptr;
    BusyScope busy;
    Serialized data;
    serialize(data, value, other);

    // The numbers: the key count and lengths, then the tree.
    const size_t count = 1 + data.keyLengths.size() + data.nums.size();
    auto* numbers = static_cast<double*>(malloc(count * sizeof(double)));
    JSObjectRef nums = nullptr;
    if (numbers) {
        numbers[0] = static_cast<double>(data.keyLengths.size());
        std::copy(data.keyLengths.begin(), data.keyLengths.end(), numbers + 1);
        std::copy(data.nums.begin(), data.nums.end(), numbers + 1 + data.keyLengths.size());
        nums = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeFloat64Array, numbers,
                                                     count * sizeof(double), freeNumbers, nullptr, nullptr);
        if (!nums) free(numbers);
    }
    static_assert(sizeof(JSChar) == sizeof(uint16_t));
    auto makeText = [ctx](const std::vector<uint16_t>& units) {
        JSStringRef chars = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
        JSValueRef text = JSValueMakeString(ctx, chars);
        JSStringRelease(chars);
        return text;
    };
    JSValueRef text = makeText(data.chars);
    JSValueRef keyText = makeText(data.keyChars);
    JSObjectRef others = JSObjectMakeArray(ctx, data.others.size(), data.others.data(), nullptr);
    for (JSValueRef v : data.others) JSValueUnprotect(ctx, v);

    JSValueRef result = nullptr;
    if (nums && others) {
        JSValueRef args[4] = {nums, text, keyText, others};
        result = JSObjectCallAsFunction(ctx, s.build, nullptr, 4, args, nullptr);
    }
    // The alternatives converted by `other` are made already: a failed build gives undefined
    // rather than making them twice.
    return result ? result : jsc::g_undefined;
}

}  // namespace trees
}  // namespace jsb
