// JSON to records: every field read with its type checked and every reference checked against
// the array it names, before anything is resolved or read.
#include <simdjson.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "internal.h"
#include "libraries.h"

namespace gltf {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Entry counts of the top-level arrays, plus the lights of KHR_lights_punctual. run() fills them
// from the DOM before it parses any record, so a reference can be checked even when its array is
// read later: meshes are parsed before materials, yet a primitive's material index already has a
// count to be checked against.
struct Limits {
    size_t nodes = 0, meshes = 0, accessors = 0, bufferViews = 0, buffers = 0, skins = 0,
           materials = 0, textures = 0, images = 0, samplers = 0, cameras = 0, scenes = 0,
           lights = 0;
};

// One pass over one document. run() walks the root, each() hands array entries to a method that
// fills the matching record, and the field readers return true for an absent optional key, leaving
// the output at the value it came in with; those initial values are the defaults. When a record
// method returns false, mError holds the reason, and the result travels up through the && and ||
// chains, which stop at the first failure. The Document is then left partly filled.
class Parser {
public:
    Parser(Document& doc, const RawSpans& spans, std::string& error)
        : mDoc(doc), mSpans(spans), mError(error) {}

    bool run(object root);

private:
    // Appends a segment to the JSON pointer for as long as it lives.
    class Scope {
    public:
        // The mark is the path length before the append. Scopes are nested local variables, so
        // they end in reverse order and each cut lands on its own mark.
        Scope(Parser& p, std::string_view key) : mP(p), mMark(p.mPath.size()) {
            p.mPath += '/';
            p.mPath += key;
        }
        // An index becomes a plain decimal segment, the same form Walker gives array elements, so
        // paths built here can be looked up in mSpans.
        Scope(Parser& p, size_t index) : mP(p), mMark(p.mPath.size()) {
            p.mPath += '/';
            p.mPath += std::to_string(index);
        }
        // Runs on early returns too, so a finished or failed entry can't leave its segment in the
        // path of the next one.
        ~Scope() { mP.mPath.resize(mMark); }
        // A copy would cut the path a second time, at whatever moment it died.
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Parser& mP;
        size_t mMark;
    };

    // Builds the message from the current path, so call it while the scopes that lead to the value
    // are still alive. With mPath at /nodes/3 and field mesh, the text starts with nodes[3].mesh;
    // an empty field names the value at mPath itself. The result is always false so that callers
    // can return it directly. The format is argument 3 because the hidden this pointer counts as
    // the first.
    [[gnu::format(printf, 3, 4)]] bool fail(std::string_view field, const char* format, ...) {
        // The first failure is kept. A string that already holds text on entry would suppress the
        // message, so the caller must pass an empty one.
        if (!mError.empty()) return false;
        std::string where = mPath;
        if (!field.empty()) {
            where += '/';
            where += field;
        }
        // vsnprintf stops at 255 characters plus the terminating zero, so a long name from the
        // document shortens the message but can't overrun the buffer.
        char text[256];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        mError = pointerToField(where) + ": " + text;
        return false;
    }

    // Tests presence only: an explicit null counts as present and then fails the type check of the
    // reader, for example with "expected a number".
    static bool has(object o, const char* key, element& out) {
        return o[key].get(out) == simdjson::SUCCESS;
    }

    bool number(object o, const char* key, double& out) {
        element e;
        if (!has(o, key, e)) return true;
        if (e.get_double().get(out) != simdjson::SUCCESS) return fail(key, "expected a number");
        return true;
    }

    bool number(object o, const char* key, float& out) {
        // Seeded with the current value, so an absent key brings the float's default back
        // unchanged.
        double d = out;
        if (!number(o, key, d)) return false;
        out = static_cast<float>(d);
        return true;
    }

    // A non-negative integer (an integral double such as 3.0 counts).
    bool integer(element e, uint64_t& out) {
        if (e.get_uint64().get(out) == simdjson::SUCCESS) return true;
        double d;
        // get_uint64 turns down negative integers and numbers written as doubles, so a second try
        // goes through double. The limit lies just below 2^53 (about 9.007e15), up to which
        // doubles hold each whole number exactly. 3.0 becomes 3, while 3.5 and -1 are refused; the
        // form !(d >= 0) would refuse a NaN as well.
        if (e.get_double().get(d) != simdjson::SUCCESS || !(d >= 0) || d > 9.0e15 ||
            std::floor(d) != d) {
            return false;
        }
        out = static_cast<uint64_t>(d);
        return true;
    }

    bool integer(object o, const char* key, uint64_t& out, bool required = false) {
        element e;
        if (!has(o, key, e)) return required ? fail(key, "missing") : true;
        if (!integer(e, out)) return fail(key, "expected a non-negative integer");
        return true;
    }

    bool integer32(object o, const char* key, uint32_t& out, bool required = false) {
        // Seeded with out, so an absent key writes the same value back.
        uint64_t v = out;
        if (!integer(o, key, v, required)) return false;
        // The largest accepted value is 4294967294. The check also sees the seeded default, so
        // don't use this method for a field that starts at 4294967295: an absent key would then
        // fail.
        if (v > 0xFFFFFFFEu) return fail(key, "%llu is too large", (unsigned long long)v);
        out = static_cast<uint32_t>(v);
        return true;
    }

    // An index into an array of `limit` entries.
    bool refValue(element e, std::string_view field, uint32_t& out, size_t limit, const char* what) {
        uint64_t v;
        if (!integer(e, v)) return fail(field, "expected an index");
        // Valid indices run from 0 to limit - 1. With three meshes, index 3 fails as "mesh 3 does
        // not exist (3 of them)"; with a limit of 0, no index passes.
        if (v >= limit) {
            return fail(field, "%s %llu does not exist (%zu of them)", what, (unsigned long long)v,
                        limit);
        }
        out = static_cast<uint32_t>(v);
        return true;
    }

    // An absent optional reference leaves out as it was, so the record's initial value is what
    // marks it as unset.
    bool ref(object o, const char* key, uint32_t& out, size_t limit, const char* what,
             bool required = false) {
        element e;
        if (!has(o, key, e)) return required ? fail(key, "missing") : true;
        return refValue(e, key, out, limit, what);
    }

    bool string(object o, const char* key, std::string& out, bool required = false) {
        element e;
        if (!has(o, key, e)) return required ? fail(key, "missing") : true;
        std::string_view s;
        if (e.get_string().get(s) != simdjson::SUCCESS) return fail(key, "expected a string");
        // Copied by length, since a JSON string may contain a zero character, and copied at all
        // because the view points into the parser's memory.
        out.assign(s.data(), s.size());
        return true;
    }

    bool boolean(object o, const char* key, bool& out) {
        element e;
        if (!has(o, key, e)) return true;
        if (e.get_bool().get(out) != simdjson::SUCCESS) return fail(key, "expected true or false");
        return true;
    }

    // An array of exactly n numbers (any length when n is 0).
    template <class T>
    bool numbers(object o, const char* key, std::vector<T>& out, size_t n = 0) {
        element e;
        if (!has(o, key, e)) return true;
        array a;
        if (e.get_array().get(a) != simdjson::SUCCESS) return fail(key, "expected an array");
        // The length is checked only when n is given: matrix passes 16, so 15 values give
        // "expected 16 numbers, got 15", while min, max and weights take whatever length is there.
        if (n && a.size() != n) return fail(key, "expected %zu numbers, got %zu", n, a.size());
        out.clear();
        out.reserve(a.size());
        for (element v : a) {
            double d;
            // get_double accepts integers as well, so 1 and 1.0 read the same.
            if (v.get_double().get(d) != simdjson::SUCCESS) return fail(key, "expected numbers");
            out.push_back(static_cast<T>(d));
        }
        return true;
    }

    template <size_t N>
    bool fixed(object o, const char* key, std::array<float, N>& out) {
        // Reads into a temporary, so out changes only after the whole array has passed.
        std::vector<float> v;
        if (!numbers(o, key, v, N)) return false;
        // With N above zero, an empty v can only mean that the key was absent, because a present
        // array must have N entries. The defaults in out then stay.
        if (!v.empty()) std::copy(v.begin(), v.end(), out.begin());
        return true;
    }

    bool refs(object o, const char* key, std::vector<uint32_t>& out, size_t limit,
              const char* what) {
        element e;
        if (!has(o, key, e)) return true;
        array a;
        if (e.get_array().get(a) != simdjson::SUCCESS) return fail(key, "expected an array");
        out.clear();
        out.reserve(a.size());
        size_t i = 0;
        for (element v : a) {
            uint32_t r = kNone;
            // The position goes into the field name, so a bad third child of node 0 is reported as
            // nodes[0].children[2].
            if (!refValue(v, std::string(key) + "/" + std::to_string(i++), r, limit, what)) {
                return false;
            }
            out.push_back(r);
        }
        return true;
    }

    // Pass an empty field when the value's own segment is already on the path; otherwise the
    // message would name it twice.
    bool objectOf(element e, std::string_view field, object& out) {
        if (e.get_object().get(out) != simdjson::SUCCESS) return fail(field, "expected an object");
        return true;
    }

    // Looks the value up by path. Walker builds its keys from the same segments, so mPath must
    // stand at the object that holds field. When no span was recorded, simdjson serialises the
    // value again, which drops the original spacing and may spell numbers differently.
    std::string raw(std::string_view field, element e) {
        std::string key = mPath;
        key += '/';
        key += field;
        auto it = mSpans.find(key);
        if (it != mSpans.end()) return std::string(it->second);
        return simdjson::minify(e);
    }

    // Can't fail, since extras may hold any JSON type; it returns bool only to fit into the &&
    // chains.
    bool extras(object o, std::string& out) {
        element e;
        if (has(o, "extras", e)) out = raw("extras", e);
        return true;
    }

    bool extensions(object o, std::vector<Extension>& out) {
        element e;
        if (!has(o, "extensions", e)) return true;
        object ext;
        if (!objectOf(e, "extensions", ext)) return false;
        // Must be open before raw() is called, because the spans of extension entries are stored
        // under a path ending in extensions and the entry's name.
        Scope s(*this, "extensions");
        for (auto field : ext) {
            // Entries stay in document order with their raw text, including those that
            // bufferView(), node(), material() and run() also parse into fields.
            out.push_back({std::string(field.key), raw(field.key, field.value)});
        }
        return true;
    }

    bool common(object o, Common& c) {
        return string(o, "name", c.name) && extras(o, c.extras) && extensions(o, c.extensions);
    }

    // Calls f(index, object) for each entry of the top-level array `key`.
    template <class F>
    bool each(object root, const char* key, F&& f) {
        // root need not be the document's root: mesh primitives and the samplers and channels of
        // an animation come through here too, with the enclosing record as root.
        element e;
        if (!has(root, key, e)) return true;
        array a;
        if (e.get_array().get(a) != simdjson::SUCCESS) return fail(key, "expected an array");
        // This scope and the one per entry put f at a path such as /meshes/2, so the errors it
        // reports and the spans it looks up belong to that entry.
        Scope s(*this, key);
        size_t i = 0;
        for (element v : a) {
            Scope si(*this, i);
            object o;
            if (!objectOf(v, "", o) || !f(i, o)) return false;
            ++i;
        }
        return true;
    }

    // Gives 0 both for an absent key and for a value that is not an array. The wrong type is not
    // reported here; each() does that when it reaches the key.
    static size_t sizeOf(object o, const char* key) {
        array a;
        return o[key].get_array().get(a) == simdjson::SUCCESS ? a.size() : 0;
    }

    // An extension's object, when the entry exists.
    static bool extension(object o, const char* name, object& out) {
        // The chained lookups pass an error along, so a missing extensions object, a missing entry
        // and an entry that is not an object all give false, and callers treat the extension as
        // absent.
        return o["extensions"][name].get_object().get(out) == simdjson::SUCCESS;
    }

    bool asset(object root);
    bool buffer(object o, Buffer& b);
    bool bufferView(object o, BufferView& v);
    bool accessor(object o, Accessor& a);
    bool attributes(object o, const char* key, std::vector<Attribute>& out);
    bool primitive(object o, Primitive& p);
    bool node(object o, Node& n);
    bool animation(object o, Animation& a);
    bool textureRef(object o, const char* key, TextureRef& t, const char* scaleKey);
    bool material(object o, Material& m);
    bool camera(object o, Camera& c);
    bool light(object o, Light& l);

    // This and the next two refer to the caller's objects, which must outlive the Parser.
    Document& mDoc;
    const RawSpans& mSpans;
    std::string& mError;
    // Path of the object being read, empty at the root. Only Scope changes it.
    std::string mPath;
    Limits mLimits;
};

bool Parser::asset(object root) {
    element e;
    // Reported before the scope opens, or the message would read asset.asset.
    if (!has(root, "asset", e)) return fail("asset", "missing");
    object o;
    Scope s(*this, "asset");
    if (!objectOf(e, "", o)) return false;
    Asset& a = mDoc.asset;
    if (!common(o, a) || !string(o, "version", a.version, true) ||
        !string(o, "minVersion", a.minVersion) || !string(o, "generator", a.generator) ||
        !string(o, "copyright", a.copyright)) {
        return false;
    }
    // Only the first character is looked at, so 2.0 and 2.1 pass and 1.0 fails.
    if (a.version.empty() || a.version[0] != '2') {
        return fail("version", "'%s' is not a glTF 2 asset", a.version.c_str());
    }
    return true;
}

// byteLength is required but uri is not: in glTF's binary form a buffer can live in the file's own
// binary chunk and has no uri.
bool Parser::buffer(object o, Buffer& b) {
    return common(o, b) && string(o, "uri", b.uri) && integer(o, "byteLength", b.byteLength, true);
}

bool Parser::bufferView(object o, BufferView& v) {
    if (!common(o, v) || !ref(o, "buffer", v.buffer, mLimits.buffers, "buffer", true) ||
        !integer(o, "byteOffset", v.byteOffset) || !integer(o, "byteLength", v.byteLength, true) ||
        !integer32(o, "byteStride", v.byteStride) || !integer32(o, "target", v.target)) {
        return false;
    }
    // A stride of 0 skips the check. 12 passes, 6 is not a multiple of 4, and 256 is out of range.
    if (v.byteStride && (v.byteStride < 4 || v.byteStride > 252 || v.byteStride % 4)) {
        return fail("byteStride", "%u is not a multiple of 4 in 4..252", v.byteStride);
    }
    object m;
    if (!extension(o, "EXT_meshopt_compression", m)) return true;
    // Both segments go on the path, so a bad mode is reported as
    // bufferViews[2].extensions.EXT_meshopt_compression.mode.
    Scope s(*this, "extensions");
    Scope sm(*this, "EXT_meshopt_compression");
    // The plain fields of v stay filled beside these, so a compressed view carries two buffer
    // ranges: the view's own and the compressed one in c.
    Meshopt& c = v.meshopt;
    v.isCompressed = true;
    // string() leaves its output alone when the key is absent, so this preset makes a missing
    // filter mean NONE. mode is required and needs no preset.
    std::string mode, filter = "NONE";
    if (!ref(m, "buffer", c.buffer, mLimits.buffers, "buffer", true) ||
        !integer(m, "byteOffset", c.byteOffset) || !integer(m, "byteLength", c.byteLength, true) ||
        !integer32(m, "byteStride", c.byteStride, true) || !integer32(m, "count", c.count, true) ||
        !string(m, "mode", mode, true) || !string(m, "filter", filter)) {
        return false;
    }
    if (mode == "ATTRIBUTES") c.mode = Meshopt::Mode::Attributes;
    else if (mode == "TRIANGLES") c.mode = Meshopt::Mode::Triangles;
    else if (mode == "INDICES") c.mode = Meshopt::Mode::Indices;
    else return fail("mode", "unknown mode '%s'", mode.c_str());
    if (filter == "NONE") c.filter = Meshopt::Filter::None;
    else if (filter == "OCTAHEDRAL") c.filter = Meshopt::Filter::Octahedral;
    else if (filter == "QUATERNION") c.filter = Meshopt::Filter::Quaternion;
    else if (filter == "EXPONENTIAL") c.filter = Meshopt::Filter::Exponential;
    else return fail("filter", "unknown filter '%s'", filter.c_str());
    return true;
}

bool Parser::accessor(object o, Accessor& a) {
    // componentType and type go into locals first and reach the record only after they have
    // matched a known value.
    uint32_t component = 0;
    std::string type;
    // bufferView may be absent: glTF then takes the elements as zeros, over which sparse values
    // can be laid. The two views inside sparse are required.
    if (!common(o, a) || !ref(o, "bufferView", a.bufferView, mLimits.bufferViews, "bufferView") ||
        !integer(o, "byteOffset", a.byteOffset) ||
        !integer32(o, "componentType", component, true) || !boolean(o, "normalized", a.normalized) ||
        !integer32(o, "count", a.count, true) || !string(o, "type", type, true) ||
        !numbers(o, "min", a.min) || !numbers(o, "max", a.max)) {
        return false;
    }
    // Only the listed codes reach the cast, so another number can't become a ComponentType.
    switch (component) {
        case 5120: case 5121: case 5122: case 5123: case 5125: case 5126:
            a.componentType = static_cast<ComponentType>(component);
            break;
        default: return fail("componentType", "unknown component type %u", component);
    }
    static constexpr std::pair<std::string_view, AccessorType> kTypes[] = {
        {"SCALAR", AccessorType::Scalar}, {"VEC2", AccessorType::Vec2},
        {"VEC3", AccessorType::Vec3},     {"VEC4", AccessorType::Vec4},
        {"MAT2", AccessorType::Mat2},     {"MAT3", AccessorType::Mat3},
        {"MAT4", AccessorType::Mat4}};
    bool known = false;
    // The match is exact and case-sensitive: VEC3 is found, vec3 ends in the error below.
    for (const auto& [name, t] : kTypes) {
        if (type == name) {
            a.type = t;
            known = true;
        }
    }
    if (!known) return fail("type", "unknown type '%s'", type.c_str());
    element se;
    if (!has(o, "sparse", se)) return true;
    object so, io, vo;
    Scope s(*this, "sparse");
    if (!objectOf(se, "", so)) return false;
    a.isSparse = true;
    Sparse& sp = a.sparse;
    element ie, ve;
    if (!integer32(so, "count", sp.count, true) || !extras(so, sp.extras)) return false;
    // Both parts are looked up before either is read, so a missing values is reported ahead of a
    // bad field inside indices.
    if (!has(so, "indices", ie)) return fail("indices", "missing");
    if (!has(so, "values", ve)) return fail("values", "missing");
    uint32_t indexType = 0;
    {
        // The enclosing block ends this scope before the one for values opens. Without it, errors
        // there would be reported under sparse.indices.values.
        Scope si(*this, "indices");
        if (!objectOf(ie, "", io) ||
            !ref(io, "bufferView", sp.indicesView, mLimits.bufferViews, "bufferView", true) ||
            !integer(io, "byteOffset", sp.indicesOffset) ||
            !integer32(io, "componentType", indexType, true)) {
            return false;
        }
        // Narrower than the check on the accessor itself: three of the six codes accepted above,
        // because these numbers are element positions.
        if (indexType != 5121 && indexType != 5123 && indexType != 5125) {
            return fail("componentType", "%u is not an unsigned integer type", indexType);
        }
        sp.indicesType = static_cast<ComponentType>(indexType);
    }
    Scope sv(*this, "values");
    return objectOf(ve, "", vo) &&
           ref(vo, "bufferView", sp.valuesView, mLimits.bufferViews, "bufferView", true) &&
           integer(vo, "byteOffset", sp.valuesOffset);
}

// Keys are attribute names and values are accessor indices. Names are stored as written, without a
// check against a known set, so application-specific ones pass. The name also serves as the error
// field, as in attributes.POSITION.
bool Parser::attributes(object o, const char* key, std::vector<Attribute>& out) {
    element e;
    if (!has(o, key, e)) return true;
    object a;
    if (!objectOf(e, key, a)) return false;
    Scope s(*this, key);
    for (auto field : a) {
        Attribute at;
        at.name.assign(field.key.data(), field.key.size());
        if (!refValue(field.value, field.key, at.accessor, mLimits.accessors, "accessor")) return false;
        out.push_back(std::move(at));
    }
    return true;
}

bool Parser::primitive(object o, Primitive& p) {
    if (!attributes(o, "attributes", p.attributes) ||
        !ref(o, "indices", p.indices, mLimits.accessors, "accessor") ||
        !ref(o, "material", p.material, mLimits.materials, "material") ||
        !integer32(o, "mode", p.mode) || !extras(o, p.extras) || !extensions(o, p.extensions)) {
        return false;
    }
    // Modes 0 to 6 pass; 7 is the first to fail.
    if (p.mode > 6) return fail("mode", "unknown primitive mode %u", p.mode);
    element e;
    if (!has(o, "targets", e)) return true;
    array a;
    if (e.get_array().get(a) != simdjson::SUCCESS) return fail("targets", "expected an array");
    Scope s(*this, "targets");
    size_t i = 0;
    for (element t : a) {
        object to;
        // The entry's scope isn't open yet, so its index is passed as the field name; the message
        // still reads targets[1].
        if (!objectOf(t, std::to_string(i), to)) return false;
        Scope st(*this, i++);
        std::vector<Attribute> target;
        // Reads like attributes(), which can't be called here because it finds its object by key,
        // while a target is an array entry.
        for (auto field : to) {
            Attribute at;
            at.name.assign(field.key.data(), field.key.size());
            if (!refValue(field.value, field.key, at.accessor, mLimits.accessors, "accessor")) {
                return false;
            }
            target.push_back(std::move(at));
        }
        p.targets.push_back(std::move(target));
    }
    return true;
}

bool Parser::node(object o, Node& n) {
    // A temporary, so that an absent matrix can be told from a given one. numbers() requires 16
    // values, so the copy below writes either 16 floats or nothing.
    std::vector<float> matrix;
    if (!common(o, n) || !refs(o, "children", n.children, mLimits.nodes, "node") ||
        !ref(o, "mesh", n.mesh, mLimits.meshes, "mesh") ||
        !ref(o, "skin", n.skin, mLimits.skins, "skin") ||
        !ref(o, "camera", n.camera, mLimits.cameras, "camera") ||
        !numbers(o, "matrix", matrix, 16) || !fixed(o, "translation", n.translation) ||
        !fixed(o, "rotation", n.rotation) || !fixed(o, "scale", n.scale) ||
        !numbers(o, "weights", n.weights)) {
        return false;
    }
    if (!matrix.empty()) {
        // A node that also gives translation, rotation or scale keeps both forms; this flag tells
        // readers that a matrix was present.
        n.hasMatrix = true;
        std::copy(matrix.begin(), matrix.end(), n.matrix.begin());
    }
    object l;
    // Once the extension object exists, its light index is required. The light count it is checked
    // against was taken before the nodes were read, although the lights themselves are parsed
    // last.
    if (extension(o, "KHR_lights_punctual", l)) {
        Scope s(*this, "extensions");
        Scope sl(*this, "KHR_lights_punctual");
        if (!ref(l, "light", n.light, mLimits.lights, "light", true)) return false;
    }
    return true;
}

bool Parser::animation(object o, Animation& a) {
    if (!common(o, a)) return false;
    if (!each(o, "samplers", [&](size_t, object so) {
            AnimationSampler s;
            std::string interpolation;
            if (!ref(so, "input", s.input, mLimits.accessors, "accessor", true) ||
                !ref(so, "output", s.output, mLimits.accessors, "accessor", true) ||
                !string(so, "interpolation", interpolation) || !extras(so, s.extras)) {
                return false;
            }
            // LINEAR, an absent key and other strings leave the sampler's initial interpolation in
            // place.
            if (interpolation == "STEP") s.interpolation = AnimationSampler::Interpolation::Step;
            else if (interpolation == "CUBICSPLINE")
                s.interpolation = AnimationSampler::Interpolation::CubicSpline;
            a.samplers.push_back(std::move(s));
            return true;
        })) {
        return false;
    }
    // Channels refer to the samplers of their own animation, so those had to be read first.
    // mLimits.samplers counts the texture samplers and would be the wrong limit.
    const size_t samplers = a.samplers.size();
    return each(o, "channels", [&](size_t, object co) {
        AnimationChannel c;
        element te;
        object to;
        if (!ref(co, "sampler", c.sampler, samplers, "sampler", true) || !extras(co, c.extras) ||
            !extensions(co, c.extensions)) {
            return false;
        }
        if (!has(co, "target", te)) return fail("target", "missing");
        Scope s(*this, "target");
        // A target without a node passes and leaves c.node at its initial value; path is required.
        if (!objectOf(te, "", to) || !ref(to, "node", c.node, mLimits.nodes, "node") ||
            !string(to, "path", c.pathName, true)) {
            return false;
        }
        using Path = AnimationChannel::Path;
        // An unlisted path is not an error. It becomes Other and pathName keeps the text, as with
        // the pointer path of KHR_animation_pointer.
        c.path = c.pathName == "translation" ? Path::Translation
                 : c.pathName == "rotation"  ? Path::Rotation
                 : c.pathName == "scale"     ? Path::Scale
                 : c.pathName == "weights"   ? Path::Weights
                                             : Path::Other;
        a.channels.push_back(std::move(c));
        return true;
    });
}

// The texture may be absent, but one that is present must have an index. scaleKey names the factor
// stored in t.scale: scale for the normal texture, strength for occlusion, and nullptr where there
// is none to read.
bool Parser::textureRef(object o, const char* key, TextureRef& t, const char* scaleKey) {
    element e;
    if (!has(o, key, e)) return true;
    object to;
    if (!objectOf(e, key, to)) return false;
    Scope s(*this, key);
    return ref(to, "index", t.index, mLimits.textures, "texture", true) &&
           integer32(to, "texCoord", t.texCoord) && (!scaleKey || number(to, scaleKey, t.scale)) &&
           extras(to, t.extras) && extensions(to, t.extensions);
}

bool Parser::material(object o, Material& m) {
    // Stays empty when alphaMode is absent; m.alphaMode then keeps its initial value, as it does
    // for OPAQUE.
    std::string alpha;
    if (!common(o, m) || !textureRef(o, "normalTexture", m.normalTexture, "scale") ||
        !textureRef(o, "occlusionTexture", m.occlusionTexture, "strength") ||
        !textureRef(o, "emissiveTexture", m.emissiveTexture, nullptr) ||
        !fixed(o, "emissiveFactor", m.emissiveFactor) || !string(o, "alphaMode", alpha) ||
        !number(o, "alphaCutoff", m.alphaCutoff) || !boolean(o, "doubleSided", m.doubleSided)) {
        return false;
    }
    if (alpha == "MASK") m.alphaMode = Material::AlphaMode::Mask;
    else if (alpha == "BLEND") m.alphaMode = Material::AlphaMode::Blend;
    else if (!alpha.empty() && alpha != "OPAQUE")
        return fail("alphaMode", "unknown alpha mode '%s'", alpha.c_str());
    object u;
    // The presence of the object is the whole setting, and no field of it is read. This has to
    // come before the early return below, since an unlit material may have no
    // pbrMetallicRoughness.
    m.unlit = extension(o, "KHR_materials_unlit", u);
    element e;
    if (!has(o, "pbrMetallicRoughness", e)) return true;
    object p;
    if (!objectOf(e, "pbrMetallicRoughness", p)) return false;
    Scope s(*this, "pbrMetallicRoughness");
    return fixed(p, "baseColorFactor", m.baseColorFactor) &&
           textureRef(p, "baseColorTexture", m.baseColorTexture, nullptr) &&
           number(p, "metallicFactor", m.metallicFactor) &&
           number(p, "roughnessFactor", m.roughnessFactor) &&
           textureRef(p, "metallicRoughnessTexture", m.metallicRoughnessTexture, nullptr);
}

// type decides which of the two objects is read; that one must exist, and the other is ignored.
// znear and zfar share their fields between both kinds. An absent number keeps its initial value,
// so a perspective camera without zfar passes, which glTF defines as an infinite projection.
bool Parser::camera(object o, Camera& c) {
    std::string type;
    if (!common(o, c) || !string(o, "type", type, true)) return false;
    element e;
    object p;
    if (type == "perspective") {
        c.isPerspective = true;
        if (!has(o, "perspective", e)) return fail("perspective", "missing");
        Scope s(*this, "perspective");
        return objectOf(e, "", p) && number(p, "aspectRatio", c.aspectRatio) &&
               number(p, "yfov", c.yfov) && number(p, "znear", c.znear) &&
               number(p, "zfar", c.zfar);
    }
    if (type == "orthographic") {
        c.isPerspective = false;
        if (!has(o, "orthographic", e)) return fail("orthographic", "missing");
        Scope s(*this, "orthographic");
        return objectOf(e, "", p) && number(p, "xmag", c.xmag) && number(p, "ymag", c.ymag) &&
               number(p, "znear", c.znear) && number(p, "zfar", c.zfar);
    }
    return fail("type", "unknown camera type '%s'", type.c_str());
}

bool Parser::light(object o, Light& l) {
    std::string type;
    if (!common(o, l) || !string(o, "type", type, true) || !fixed(o, "color", l.color) ||
        !number(o, "intensity", l.intensity) || !number(o, "range", l.range)) {
        return false;
    }
    if (type == "directional") l.type = Light::Type::Directional;
    else if (type == "point") l.type = Light::Type::Point;
    else if (type == "spot") l.type = Light::Type::Spot;
    else return fail("type", "unknown light type '%s'", type.c_str());
    element e;
    object s;
    // The cone is read for spot lights alone, so a spot object on a point light is ignored. A spot
    // light without one keeps the initial angles.
    if (l.type != Light::Type::Spot || !has(o, "spot", e)) return true;
    Scope sc(*this, "spot");
    return objectOf(e, "", s) && number(s, "innerConeAngle", l.innerConeAngle) &&
           number(s, "outerConeAngle", l.outerConeAngle);
}

bool Parser::run(object root) {
    // The counts must be in place before the first ref() call. A key of the wrong type counts as
    // 0, so a reference into it can fail before each() gets to report the type.
    Limits& L = mLimits;
    L.nodes = sizeOf(root, "nodes");
    L.meshes = sizeOf(root, "meshes");
    L.accessors = sizeOf(root, "accessors");
    L.bufferViews = sizeOf(root, "bufferViews");
    L.buffers = sizeOf(root, "buffers");
    L.skins = sizeOf(root, "skins");
    L.materials = sizeOf(root, "materials");
    L.textures = sizeOf(root, "textures");
    L.images = sizeOf(root, "images");
    L.samplers = sizeOf(root, "samplers");
    L.cameras = sizeOf(root, "cameras");
    L.scenes = sizeOf(root, "scenes");
    object lightsExt;
    array lights;
    // The lights hang off the root's extensions, out of reach of sizeOf(). If the array is missing
    // or has another type, the count is 0 and a node's light reference fails.
    const bool hasLights = extension(root, "KHR_lights_punctual", lightsExt) &&
                           lightsExt["lights"].get_array().get(lights) == simdjson::SUCCESS;
    L.lights = hasLights ? lights.size() : 0;

    // The version is checked before the other records, so an asset of another major version gets
    // that message and not one about some field.
    if (!asset(root) || !extras(root, mDoc.extras) || !extensions(root, mDoc.extensions)) {
        return false;
    }
    for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
        element e;
        if (!has(root, key, e)) continue;
        array a;
        if (e.get_array().get(a) != simdjson::SUCCESS) return fail(key, "expected an array");
        // Character 10 is the first after "extensions": U in extensionsUsed, R in
        // extensionsRequired.
        auto& out = key[10] == 'U' ? mDoc.extensionsUsed : mDoc.extensionsRequired;
        for (element v : a) {
            std::string_view s;
            if (v.get_string().get(s) != simdjson::SUCCESS) return fail(key, "expected strings");
            out.emplace_back(s);
        }
    }
    if (!ref(root, "scene", mDoc.scene, L.scenes, "scene")) return false;

    // Sized up front so that callbacks can write to entry i through a reference that no later
    // growth moves. Animations are left out: no reference read here points at one, so that array
    // grows as its entries are read.
    mDoc.buffers.resize(L.buffers);
    mDoc.bufferViews.resize(L.bufferViews);
    mDoc.accessors.resize(L.accessors);
    mDoc.meshes.resize(L.meshes);
    mDoc.nodes.resize(L.nodes);
    mDoc.skins.resize(L.skins);
    mDoc.materials.resize(L.materials);
    mDoc.textures.resize(L.textures);
    mDoc.images.resize(L.images);
    mDoc.samplers.resize(L.samplers);
    mDoc.cameras.resize(L.cameras);
    mDoc.scenes.resize(L.scenes);

    // The counts are already known, so the order of these calls decides only which error is found
    // first.
    bool ok =
        each(root, "buffers", [&](size_t i, object o) { return buffer(o, mDoc.buffers[i]); }) &&
        each(root, "bufferViews",
             [&](size_t i, object o) { return bufferView(o, mDoc.bufferViews[i]); }) &&
        each(root, "accessors",
             [&](size_t i, object o) { return accessor(o, mDoc.accessors[i]); }) &&
        each(root, "meshes",
             [&](size_t i, object o) {
                 Mesh& m = mDoc.meshes[i];
                 if (!common(o, m) || !numbers(o, "weights", m.weights)) return false;
                 return each(o, "primitives", [&](size_t, object po) {
                     // The reference from back() is used only until primitive() returns, so the
                     // next emplace_back may move the entries.
                     m.primitives.emplace_back();
                     return primitive(po, m.primitives.back());
                 });
             }) &&
        each(root, "nodes", [&](size_t i, object o) { return node(o, mDoc.nodes[i]); }) &&
        each(root, "skins",
             [&](size_t i, object o) {
                 Skin& s = mDoc.skins[i];
                 return common(o, s) &&
                        ref(o, "inverseBindMatrices", s.inverseBindMatrices, L.accessors,
                            "accessor") &&
                        ref(o, "skeleton", s.skeleton, L.nodes, "node") &&
                        refs(o, "joints", s.joints, L.nodes, "node");
             }) &&
        each(root, "animations",
             [&](size_t, object o) {
                 mDoc.animations.emplace_back();
                 return animation(o, mDoc.animations.back());
             }) &&
        each(root, "materials",
             [&](size_t i, object o) { return material(o, mDoc.materials[i]); }) &&
        each(root, "textures",
             [&](size_t i, object o) {
                 Texture& t = mDoc.textures[i];
                 return common(o, t) && ref(o, "sampler", t.sampler, L.samplers, "sampler") &&
                        ref(o, "source", t.source, L.images, "image");
             }) &&
        each(root, "images",
             [&](size_t i, object o) {
                 Image& im = mDoc.images[i];
                 return common(o, im) && string(o, "uri", im.uri) &&
                        string(o, "mimeType", im.mimeType) &&
                        ref(o, "bufferView", im.bufferView, L.bufferViews, "bufferView");
             }) &&
        each(root, "samplers",
             [&](size_t i, object o) {
                 Sampler& s = mDoc.samplers[i];
                 // Filter and wrap codes are stored as given; integer32() checks their form, not
                 // their meaning.
                 return common(o, s) && integer32(o, "magFilter", s.magFilter) &&
                        integer32(o, "minFilter", s.minFilter) &&
                        integer32(o, "wrapS", s.wrapS) && integer32(o, "wrapT", s.wrapT);
             }) &&
        each(root, "cameras",
             [&](size_t i, object o) { return camera(o, mDoc.cameras[i]); }) &&
        each(root, "scenes", [&](size_t i, object o) {
            Scene& s = mDoc.scenes[i];
            return common(o, s) && refs(o, "nodes", s.nodes, L.nodes, "node");
        });
    if (!ok) return false;
    if (hasLights) {
        // each() adds only lights and the index, so the outer segments are added here; errors then
        // start with extensions.KHR_lights_punctual.lights[0].
        Scope s(*this, "extensions");
        Scope sl(*this, "KHR_lights_punctual");
        mDoc.lights.resize(L.lights);
        return each(lightsExt, "lights",
                    [&](size_t i, object o) { return light(o, mDoc.lights[i]); });
    }
    return true;
}

}  // namespace

bool parseJson(Document& doc, std::string_view json, std::string& error) {
    // Small documents reuse this thread's parser and its buffers; large ones get their own,
    // so no thread keeps the memory of the largest document it ever read.
    constexpr size_t kKeptParserBytes = 1 << 20;
    // A parser owns the memory behind the elements it returns, and its next parse() overwrites it.
    // No element may therefore be kept beyond this call.
    thread_local simdjson::dom::parser keptParser;
    // Declared at function level so that a parser made below outlives run(), which still reads its
    // elements.
    std::unique_ptr<simdjson::dom::parser> ownParser;
    simdjson::dom::parser* parser = &keptParser;
    // The limit is 1048576 bytes; a document of exactly that size still uses the kept parser.
    if (json.size() > kKeptParserBytes) {
        ownParser = std::make_unique<simdjson::dom::parser>();
        parser = ownParser.get();
    }
    element root;
    // simdjson reads in blocks that can pass the end of the text. The last argument lets it copy
    // the input into a padded buffer, so json needs no padding of its own.
    const auto code = parser->parse(json.data(), json.size(), true).get(root);
    if (code != simdjson::SUCCESS) {
        error = "JSON: " + lib::jsonErrorMessage(code);
        return false;
    }
    object o;
    if (root.get_object().get(o) != simdjson::SUCCESS) {
        error = "JSON: the top level is not an object";
        return false;
    }
    RawSpans spans;
    // Done only after a successful parse, because Walker checks no syntax and relies on
    // well-formed text.
    collectRawSpans(json, spans);
    return Parser(doc, spans, error).run(o);
}

}  // namespace gltf
