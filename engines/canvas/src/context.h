#pragma once
// The context behind the ac_ interface: one recorded draw list and the surface table.
#include <canvas/ac.h>

#include "draw_list.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct SurfaceInfo {
    int32_t width = 1;
    int32_t height = 1;
    float scale = 1.0f;
};

struct ac_context {
    dadizaviz::DrawList list;
    std::vector<const char*> stringPointers;
    std::unordered_map<int32_t, SurfaceInfo> surfaces;
    int32_t nextSurfaceId = 1;

    /// Rebuilds the string pointers and, when out is given, points it at the list.
    void expose(ac_drawlist* out) {
        stringPointers.clear();
        for (const std::string& s : list.strings) stringPointers.push_back(s.c_str());
        if (!out) return;
        out->data = list.floats.data();
        out->count = static_cast<int32_t>(std::min<size_t>(list.floats.size(), INT32_MAX));
        out->pad0 = 0;
        out->strings = stringPointers.data();
        out->nstrings = static_cast<int32_t>(stringPointers.size());
        out->pad1 = 0;
    }

    /// The next id, or 0 once every positive 32-bit id has been handed out.
    int32_t takeId() {
        if (nextSurfaceId == INT32_MAX) return 0;
        return nextSurfaceId++;
    }
};
