#pragma once
// The scratch buffers of one flex container computation, pooled in the tree between uses.
#include "box_model.h"

#include <uilayout/tree.h>

#include <core/page_memory.h>

#include <optional>
#include <vector>

namespace uilayout {

struct FlexItem {
    BoxModel box;
    std::optional<float> basis;
    std::optional<float> definite_cross;
    std::optional<float> baseline;
    NodeId node;
    float grow = 0, shrink = 0;
    float min_main = 0;
    float base = 0;
    float hypothetical = 0;
    float target = 0;
    float violation = 0;
    float hypothetical_cross = 0;
    float cross = 0;
    float main_pos = 0, cross_pos = 0;
    float x = 0, y = 0;
    Edges<float> margin;  // used margins (auto margins resolved during alignment)
    bool auto_min_pending = false;
    bool frozen = false;
    bool baseline_item = false;
    bool stretched = false;
    AlignItems align = AlignItems::Stretch;
};

struct FlexLine {
    size_t first = 0, end = 0;
    float cross = 0;
    float ascent = 0;
    float offset = 0;
};

using FlexItems = std::vector<FlexItem, core::HugeAllocator<FlexItem>>;

struct FlexScratch {
    FlexItems items;
    std::vector<FlexLine> lines;
};

}  // namespace uilayout
