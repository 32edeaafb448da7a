// Tween targets in the 2D engine: entity transforms and sprite tints. Bad handles are ignored by
// the engine itself; values that are not finite are never sent.
#include "tween_bridge.h"

#include <c2d/c2d.h>

#include <cmath>
#include <cstring>

namespace tweens {
namespace {

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Ids are stored unsigned while the engine takes signed handles: 0xFFFFFFFF becomes -1.
int32_t handle(const Target& t) { return static_cast<int32_t>(t.id); }

}  // namespace

void write2d(const Target& t, const char* p, const float* l, int count) {
    // One lane that is not finite drops the whole write, so a position never moves on one axis
    // alone because of it.
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(l[i])) return;
    const int32_t e = handle(t);
    if (t.kind == TweenTarget::Entity2d) {
        float now[5];
        if (is(p, "x") && count >= 1) {
            // The setter takes both coordinates, so the current ones are read first and y is sent
            // back unchanged. Separate x and y tweens can thus run on one entity.
            c2dGetLocalTransform(e, now);
            c2dSetPosition(e, l[0], now[1]);
        } else if (is(p, "y") && count >= 1) {
            c2dGetLocalTransform(e, now);
            c2dSetPosition(e, now[0], l[0]);
        } else if (is(p, "position") && count >= 2) {
            c2dSetPosition(e, l[0], l[1]);
        } else if (is(p, "rotation") && count >= 1) {
            c2dSetRotation(e, l[0]);
        } else if (is(p, "scale") && count >= 2) {
            c2dSetScale(e, l[0], l[1]);
        }
    } else if (t.kind == TweenTarget::Sprite2d) {
        // A fourth colour lane is accepted but not sent; opacity is a property of its own.
        if (is(p, "opacity") && count >= 1) c2dSetSpriteOpacity(e, l[0]);
        else if (is(p, "color") && count >= 3) c2dSetSpriteColor(e, l[0], l[1], l[2]);
    }
}

// Returns 1 when `out` was filled and 0 when the property or its lane count does not fit.
int read2d(const Target& t, const char* p, float* out, int count) {
    if (count < 1) return 0;  // every value has at least one lane; the output holds count
    const int32_t e = handle(t);
    if (t.kind == TweenTarget::Entity2d) {
        float now[5];
        // Slots 0 and 1 hold the position, 2 the rotation, 3 and 4 the scale.
        c2dGetLocalTransform(e, now);
        if (is(p, "x")) out[0] = now[0];
        else if (is(p, "y")) out[0] = now[1];
        else if (is(p, "rotation")) out[0] = now[2];
        else if (is(p, "position") && count == 2) out[0] = now[0], out[1] = now[1];
        else if (is(p, "scale") && count == 2) out[0] = now[3], out[1] = now[4];
        else return 0;
        return 1;
    }
    if (t.kind == TweenTarget::Sprite2d) {
        if (is(p, "opacity")) {
            out[0] = c2dGetSpriteOpacity(e);
            return 1;
        }
        if (is(p, "color") && count == 4) {
            c2dGetSpriteColor(e, out);
            // The alpha lane reads as opaque. Writing it is why exactly four lanes are required.
            out[3] = 1;
            return 1;
        }
    }
    return 0;
}

}  // namespace tweens
