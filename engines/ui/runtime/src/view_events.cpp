// Touches on the 3D or 2D view behind the UI, VR controller rays and named events of native host
// views, posted to the script's emitter with the 3D entity under the touch.
#include <uiruntime/native_events.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>

#include <gl/cmesh.h>
#include <runtime/dispatch.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr int kViewEvent = 25;
constexpr int kViewTouchStart = 28;
constexpr int kViewClick = 29;

// Entity ids are unsigned 32-bit: a double keeps ids above 2^31 intact.
NuValue entityValue(uint32_t entity) { return NuValue(static_cast<double>(entity)); }

// Only a touch start carries a result handler, a TrackResult made with its pointer; a click is
// posted with an empty one.
void emitTouch(int kind, int32_t pointer, float x, float y, uint32_t entity) {
    std::unique_ptr<ResultHandler> handler;
    if (kind == kViewTouchStart) handler = std::make_unique<TrackResult>(pointer, nullptr);
    treeEmit(nullptr, kind, {NuValue(pointer), NuValue(double(x)), NuValue(double(y)), entityValue(entity)}, handler);
}

void emitView(int32_t viewId, const char* name, NuValue::Array extra) {
    // An event without a name is dropped. Otherwise the script gets the view id, the name, then
    // the extra values in order.
    if (!name) return;
    NuValue::Array values{NuValue(viewId), NuValue(name)};
    for (NuValue& v : extra) values.push_back(std::move(v));
    std::unique_ptr<ResultHandler> handler;
    treeEmit(nullptr, kViewEvent, std::move(values), handler);
}

}  // namespace

// The raycast runs before the event is posted, so the script receives the entity found at the time
// of the call.
void emitTouchStart(int pointer, float x, float y) { emitTouch(kViewTouchStart, pointer, x, y, raycastView(x, y)); }

void emitTouchClick(int pointer, float x, float y) { emitTouch(kViewClick, pointer, x, y, raycastView(x, y)); }

void emitVRRayTouch(int32_t phase, int32_t pointer, float ox, float oy, float oz, float dx, float dy, float dz,
                    float viewX, float viewY) {
    const float ray[] = {ox, oy, oz, dx, dy, dz};
    // One NaN or infinite component rules out the whole ray.
    const bool finite = std::all_of(std::begin(ray), std::end(ray), [](float v) { return std::isfinite(v); });
    const bool aimed = dx != 0 || dy != 0 || dz != 0;
    // An unusable ray, such as one with direction 0, 0, 0, skips the pick and reports entity 0;
    // the event is still posted.
    const uint32_t entity = finite && aimed ? raycastPick(ox, oy, oz, dx, dy, dz) : 0;
    // Phase 1 is a touch start and any other value becomes a click.
    emitTouch(phase == 1 ? kViewTouchStart : kViewClick, pointer, viewX, viewY, entity);
}

void viewEmitEvent(int32_t viewId, const char* name) { emitView(viewId, name, {}); }

void viewEmitEvent(int32_t viewId, const char* name, NuValue value) { emitView(viewId, name, {std::move(value)}); }

void viewEmitEvent(int32_t viewId, const char* name, const char* json) {
    // The text goes in as NuJson, not as a plain string value. With null the script gets two
    // values, as from the overload without a payload.
    if (json) emitView(viewId, name, {NuValue(NuJson{json})});
    else emitView(viewId, name, {});
}
