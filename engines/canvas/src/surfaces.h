#pragma once
// The script side's canvas surfaces: the one context, the last list painted on each surface and
// the world that made it. Main thread only.
#include <canvas/ac.h>

#include "draw_list.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>

namespace canvasscript {

/// The process's context, made on first use and kept until exit.
ac_context* context();

/// Whether the surface exists and was made by the world whose global context is given; a surface
/// of another world is unknown to every entry.
bool ownedBy(int32_t id, JSGlobalContextRef world);
/// Records the world that made a new surface.
void setOwner(int32_t id, JSGlobalContextRef world);

/// Keeps a copy of the list as the surface's last one and hands it to the platform to paint.
void paintList(int32_t id, int32_t pixelWidth, int32_t pixelHeight, float density, const ac_drawlist& list);
void paintList(int32_t id, int32_t pixelWidth, int32_t pixelHeight, float density, const dadizaviz::DrawList& list);

/// Drops the surface's entry, last list and owner, commits the queued UI operations and has the
/// platform release its pixels; false (and nothing done) when the surface is not in the table.
bool surfaceFree(int32_t id);

/// The last list painted on the surface as JSON; "" when there is none.
std::string lastListJson(int32_t id);

}  // namespace canvasscript
