#pragma once
// The crowd object: one dtCrowd, its agent records and its filter slots.
#include "nav_internal.h"

#include <cmath>

namespace cnav {

constexpr int kFilterSlots = DT_CROWD_MAX_QUERY_FILTER_TYPE;
constexpr float kDefaultBlock[CNAV_AGENT_BLOCK] = {0.4f, 1.8f, 3.0f, 8.0f, 0.0f, 0.0f, 2.0f,
                                                   2.0f, 65535.0f, 0.0f, 1.0f, 1.0f, 1.0f};

struct AgentRecord {
    bool active = false;
    bool hasTarget = false;
    float target[3] = {0, 0, 0};  // as the caller passed it, before snapping
};

struct FilterSlot {
    uint16_t include = 0xFFFF;
    uint16_t exclude = 0;
    bool used = false;
};

}  // namespace cnav

struct cnavCrowd {
    std::unique_ptr<dtCrowd, cnav::CrowdFree> crowd;
    cnavMesh* mesh = nullptr;  // not owned; outlives the crowd
    int32_t maxAgents = 0;
    std::vector<cnav::AgentRecord> agents;
    cnav::FilterSlot filters[cnav::kFilterSlots];
    uint32_t syncedVersion = 0;

    /// The query filter type for a pair; the 17th distinct pair shares filter 0.
    unsigned char filterFor(uint16_t include, uint16_t exclude);
    /// Copies the mesh's area costs into every used filter when the mesh's cost version moved.
    void syncCosts();
    /// True for an index with an agent added through this crowd.
    bool valid(int32_t index) const { return index >= 0 && index < maxAgents && agents[size_t(index)].active; }
    /// DetourCrowd's parameters for a block (null: the defaults); may take a filter slot.
    dtCrowdAgentParams params(const float* block);
    /// The polygon near a finite point for a filter type, 0 when none.
    dtPolyRef snap(const float* point, unsigned char filterType, float* nearest) const;
    /// Writes slot's pair and the mesh's area costs into the crowd's filter of that number.
    void setFilter(int slot);
};
