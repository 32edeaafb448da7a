// The hit object of `_vuvozi.pickTriangle`.
#include <gl/cmesh.h>

#include <runtime/jsb.h>

#include <cstring>

#include "bind_rows.h"

namespace {

/// Sets a property and drops the binding layer's protection of the value.
void put(JSValueRef object, const char* name, JSValueRef value) {
    jsb::set(object, name, jsb::norm(value));
    jsb::unprotect(value);
}

// A null name becomes an empty string, so script gets a string in either case.
JSValueRef text(const char* s) { return jsb::makeString(s ? s : "", s ? strlen(s) : 0); }
JSValueRef number(double d) { return JSValueMakeNumber(global_ctx, d); }

/// A new empty array, protected (null when it could not be made).
JSValueRef newArray() { return jsb::protect(JSObjectMakeArray(global_ctx, 0, nullptr, nullptr)); }

/// Stores value at index of array and drops its protection.
void putAt(JSValueRef array, unsigned index, JSValueRef value) {
    // The array is null when newArray failed. The store is then skipped, but the value's
    // protection is still dropped below.
    if (JSValueIsObject(global_ctx, array)) {
        JSObjectSetPropertyAtIndex(global_ctx, JSValueToObject(global_ctx, array, nullptr), index, value, nullptr);
    }
    jsb::unprotect(value);
}

// Builds the script object of one triangle corner: its index, its bind and world positions, and
// the bones that weigh on it.
JSValueRef vertexObject(const TrianglePickVertex& v) {
    JSValueRef o = jsb::newObject();
    put(o, "index", number(v.index));
    put(o, "bind", jsb::numbers(v.bind, 3));
    put(o, "world", jsb::numbers(v.world, 3));
    // At most four bones are read, so a boneCount of 6 still gives four entries and 2 gives two.
    const uint32_t count = v.boneCount < 4 ? v.boneCount : 4;
    JSValueRef bones = newArray();
    for (uint32_t i = 0; i < count; ++i) {
        JSValueRef bone = jsb::newObject();
        put(bone, "name", text(v.bones[i].name));
        put(bone, "weight", number(v.bones[i].weight));
        putAt(bones, i, bone);
    }
    put(o, "bones", bones);
    return o;
}

}  // namespace

// Runs the pick and copies the hit into a new script object, or returns null on a miss. Nested
// objects are filled first and then attached, and put and putAt drop each value's protection once
// the parent holds it.
JSValueRef pickTriangleRow(const jsb::Args& args) {
    const uint32_t root = jsb::toUint32(args.ctx, args[0]);
    const float x = static_cast<float>(jsb::toNumber(args.ctx, args[1]));
    const float y = static_cast<float>(jsb::toNumber(args.ctx, args[2]));
    TrianglePick pick;
    if (!pickTriangle(root, &pick, x, y)) return jsb::jsc::g_null;
    JSValueRef o = jsb::newObject();
    put(o, "entity", number(pick.entity));
    put(o, "node", number(pick.node));
    put(o, "nodeName", text(pick.nodeName));
    put(o, "lightmapOrdinal", number(pick.lightmapOrdinal));
    put(o, "mesh", text(pick.mesh));
    put(o, "primitive", number(pick.primitive));
    put(o, "material", text(pick.material));
    put(o, "triangle", number(pick.triangle));
    put(o, "backface", pick.backface ? jsb::jsc::g_true : jsb::jsc::g_false);
    put(o, "distance", number(pick.distance));
    put(o, "point", jsb::numbers(pick.point, 3));
    put(o, "bary", jsb::numbers(pick.bary, 3));
    // Unlike the other properties, uv1 and lightmapST are left out when the hit has none, so
    // script must test for them before reading.
    if (pick.hasUv1) put(o, "uv1", jsb::numbers(pick.uv1, 2));
    put(o, "lightmapTexture", number(pick.lightmapTexture));
    if (pick.hasLightmapST) put(o, "lightmapST", jsb::numbers(pick.lightmapST, 4));
    put(o, "skin", text(pick.skin));
    JSValueRef vertices = newArray();
    // The corners keep the order of pick.vertices.
    for (unsigned i = 0; i < 3; ++i) putAt(vertices, i, vertexObject(pick.vertices[i]));
    put(o, "vertices", vertices);
    return o;
}
