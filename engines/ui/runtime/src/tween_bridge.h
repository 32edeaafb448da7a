#pragma once
// The bridge's target table and the per-kind forwarding files behind it.
#include <uiruntime/tween.h>

#include <cstdint>

namespace tweens {

struct Target {
    TweenTarget kind = TweenTarget::UiNode;
    const void* node = nullptr;  // UI nodes; null once freed
    int screen = 0;
    uint32_t id = 0;             // kinds 1..6: entity, light entity, scene + 1, 2D handle, value id
};

/// The target at a 1-based index, or null.
const Target* targetAt(uint32_t index);
/// The target index of a UI node, registered with the screen when new.
uint32_t uiTarget(const void* node, int screen);

// tween_scene.cpp: 3D entities, lights and cameras. Targets that name nothing are skipped silently.
void writeScene(const Target& t, const char* property, const float* lanes, int count);
int readScene(const Target& t, const char* property, float* out, int count);
/// 0xRRGGBB from the first three lanes (0..1, clamped; alpha unused).
uint32_t packColour(const float* lanes);

// tween_2d.cpp: 2D entities and sprites.
void write2d(const Target& t, const char* property, const float* lanes, int count);
int read2d(const Target& t, const char* property, float* out, int count);

// tween_ui.cpp: UI nodes, through the UI core's tween lanes and the node tree.
namespace ui {
bool isTreeNode(const void* node);
/// The core node of the tree node a script names by id, or null.
const void* nodeOfId(double id);
/// A "text", "src" or "value" string of the node's tree record; false when it has none.
bool setText(const void* node, const char* property, const char* text);
void write(const void* node, const char* property, int kind, const char* unit, const float* lanes, int count,
           const char* text);
int read(const void* node, const char* property, int kind, const char* unit, float* out, int count);
void commit(const void* node, const char* property, int kind, const char* unit, const float* lanes, int count,
            const char* text);
void restore(const void* node, const char* property);
int parseColor(const void* node, const char* property, const char* text, float* rgba);
int decomposeTransform(const void* node, const char* text, float* out5);
int decomposeShadow(const void* node, const char* text, float* out, int capacity);
/// Whether the tree holds the node (under a parent, a run, a page, a widget, shown).
bool isAttached(const void* node);
/// The parent, else the inline host.
const void* upOf(const void* node);
}  // namespace ui

}  // namespace tweens
