// Crowds of agents on DetourCrowd: filter slots per include and exclude pair, area costs kept in
// step with the mesh, warps and the one-array read-back.
#include "crowd.h"

#include <core/guarded.h>

#include <recastnavigation/DetourCommon.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using cnav::AgentRecord;
using cnav::kDefaultBlock;
using cnav::kFilterSlots;

/// The longest step taken (seconds): with speeds and accelerations within kMaxCoord, positions
/// stay far from overflow.
constexpr float kMaxStep = 1000.0f;

/// Truncates towards zero to a 32-bit integer; false when not a number or out of range.
bool toInt32(float v, int32_t& out) {
    // Written as a negated range test so that NaN fails too, every comparison with NaN being
    // false. The upper bound is exclusive because 2147483648 is one past the largest int32_t, and
    // converting it would be undefined. On failure out keeps the value the caller gave it.
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return false;
    out = int32_t(v);
    return true;
}

// Measures in the xz plane only, so climbing or descending adds nothing: from (0, 5, 0) to (3, 9,
// 4) adds 5.
void horizontalAdd(float& sum, const float* a, const float* b) {
    const float dx = b[0] - a[0], dz = b[2] - a[2];
    sum += std::sqrt(dx * dx + dz * dz);
}

}  // namespace

// Overwrites the flags and every area cost of Detour's filter, so filters[slot] must hold its pair
// before the call.
void cnavCrowd::setFilter(int slot) {
    dtQueryFilter* f = crowd->getEditableFilter(slot);
    f->setIncludeFlags(filters[slot].include);
    f->setExcludeFlags(filters[slot].exclude);
    for (int a = 0; a < CNAV_AREA_COUNT; ++a) f->setAreaCost(a, mesh->areaCosts[a]);
}

// The search for an equal pair runs over all slots before a free one is taken; otherwise one pair
// could end up in two slots. Removing an agent does not release its slot, since other agents may
// share it.
unsigned char cnavCrowd::filterFor(uint16_t include, uint16_t exclude) {
    for (int i = 0; i < kFilterSlots; ++i)
        if (filters[i].used && filters[i].include == include && filters[i].exclude == exclude)
            return static_cast<unsigned char>(i);
    for (int i = 0; i < kFilterSlots; ++i) {
        if (filters[i].used) continue;
        filters[i] = {include, exclude, true};
        setFilter(i);
        return static_cast<unsigned char>(i);
    }
    // Slot 0 is taken in create with the default pair 0xFFFF and 0, so an agent that lands here
    // moves by those flags instead of its own.
    return 0;
}

// Cost changes reach the crowd lazily: cnavMeshSetAreaCost only raises the version, and the copy
// waits for the next update. Free slots can be skipped because filterFor writes the current costs
// when it takes one.
void cnavCrowd::syncCosts() {
    if (mesh->costVersion == syncedVersion) return;
    syncedVersion = mesh->costVersion;
    for (int i = 0; i < kFilterSlots; ++i)
        if (filters[i].used) setFilter(i);
}

dtCrowdAgentParams cnavCrowd::params(const float* block) {
    // Works on a copy, so that replacing unusable values leaves the caller's block as it was.
    float b[CNAV_AGENT_BLOCK];
    const float* from = block ? block : kDefaultBlock;
    std::copy(from, from + CNAV_AGENT_BLOCK, b);
    // The floats Detour computes with take their defaults when they are not finite.
    for (int i = 0; i <= 6; ++i)
        if (!cnav::usable(b[i])) b[i] = kDefaultBlock[i];
    dtCrowdAgentParams p{};
    p.radius = b[0];
    p.height = b[1];
    p.maxSpeed = b[2];
    p.maxAcceleration = b[3];
    // Zero or less asks for a range derived from the radius: the default radius of 0.4 gives a
    // query range of 4.8 and an optimisation range of 12.
    p.collisionQueryRange = b[4] > 0 ? b[4] : 12.0f * p.radius;
    p.pathOptimizationRange = b[5] > 0 ? b[5] : 30.0f * p.radius;
    p.separationWeight = b[6];
    unsigned char flags = 0;
    if (b[6] > 0) flags |= DT_CROWD_SEPARATION;
    // A negative quality, or one that does not convert, leaves obstacle avoidance off. Conversion
    // truncates first, so -0.5 becomes 0 and turns it on. Values above 3 are cut to 3, the last of
    // the four parameter sets that create installs.
    int32_t quality = -1;
    if (toInt32(b[7], quality) && quality >= 0) {
        flags |= DT_CROWD_OBSTACLE_AVOIDANCE;
        p.obstacleAvoidanceType = static_cast<unsigned char>(std::min(quality, 3));
    }
    int32_t include = 0, exclude = 0;
    // An include value that does not convert becomes 0, which lets no polygon pass; an exclude of
    // 0 bars none. The mask below keeps the low 16 bits, so an include of -1 turns into 0xFFFF.
    if (!toInt32(b[8], include)) include = 0;
    if (!toInt32(b[9], exclude)) exclude = 0;
    // The switches arrive as floats: anything above 0.5 is on, and NaN compares false and so is
    // off.
    if (b[10] > 0.5f) flags |= DT_CROWD_ANTICIPATE_TURNS;
    if (b[11] > 0.5f) flags |= DT_CROWD_OPTIMIZE_VIS;
    if (b[12] > 0.5f) flags |= DT_CROWD_OPTIMIZE_TOPO;
    p.updateFlags = flags;
    p.queryFilterType = filterFor(uint16_t(include & 0xFFFF), uint16_t(exclude & 0xFFFF));
    p.userData = nullptr;
    return p;
}

// The caller may read nearest only when the result is not 0. The filter type must name a slot
// already written by setFilter, because its flags decide which polygons count.
dtPolyRef cnavCrowd::snap(const float* point, unsigned char filterType, float* nearest) const {
    if (!cnav::usable3(point)) return 0;
    dtPolyRef ref = 0;
    crowd->getNavMeshQuery()->findNearestPoly(point, crowd->getQueryHalfExtents(), crowd->getFilter(filterType),
                                              &ref, nearest);
    return ref;
}

namespace {

cnavCrowd* create(cnavMesh* mesh, int32_t maxAgents, float maxAgentRadius) {
    if (maxAgents < 1) {
        cnav::setError("maxAgents must be at least 1");
        return nullptr;
    }
    // The proximity grid holds 4 x maxAgents items under 16-bit links.
    if (maxAgents > CNAV_MAX_AGENTS) {
        cnav::setError("maxAgents must be at most %d", CNAV_MAX_AGENTS);
        return nullptr;
    }
    // A null mesh gives null without changing the last-error text.
    if (!mesh) return nullptr;
    auto c = std::make_unique<cnavCrowd>();
    c->mesh = mesh;
    c->maxAgents = maxAgents;
    c->crowd.reset(dtAllocCrowd());
    // DetourCrowd searches boxes of 2 x the radius each side of an agent.
    const float widest = cnav::kMaxTileSpan / 2 * std::min(mesh->tileWidth, mesh->tileHeight);
    // A radius that is unusable, zero or negative becomes 0.6 before the cap applies. With tiles
    // of 32 by 48 the cap is 128 x 32 = 4096, so a box of twice that reaches 8192, which is 256 of
    // the narrower tiles.
    const float radius =
        std::min(cnav::usable(maxAgentRadius) && maxAgentRadius > 0 ? maxAgentRadius : 0.6f, widest);
    if (!c->crowd || !c->crowd->init(maxAgents, radius, mesh->nav.get())) {
        cnav::setError("dtCrowd init failed");
        return nullptr;
    }
    // Sized once for good: record i belongs to Detour's agent i, and valid relies on the two
    // ranges being equal.
    c->agents.resize(size_t(maxAgents));
    // Slot 0 is reserved with the default pair, so filterFor has something to fall back on.
    // setFilter reads the mesh and writes to the crowd, so both must be in place by now. Noting
    // the version afterwards spares the first update a second copy.
    c->filters[0].used = true;
    c->setFilter(0);
    c->syncedVersion = mesh->costVersion;

    // Taken by value because the pointer leads into the crowd's own sets, and the first pass of
    // the loop overwrites set 0. The values not named in the table stay the same across all four
    // sets.
    dtObstacleAvoidanceParams base = *c->crowd->getObstacleAvoidanceParams(0);
    base.velBias = 0.5f;
    const unsigned char table[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    for (int i = 0; i < 4; ++i) {
        dtObstacleAvoidanceParams p = base;
        p.adaptiveDivs = table[i][0];
        p.adaptiveRings = table[i][1];
        p.adaptiveDepth = table[i][2];
        c->crowd->setObstacleAvoidanceParams(i, &p);
    }
    return c.release();
}

/// Requests a move to the stored or given target; false (with a text) when it does not snap.
bool requestTarget(cnavCrowd* c, int32_t index, const float* target) {
    // Snaps with the agent's own filter, so the goal lands on a polygon that agent is allowed to
    // enter.
    const dtCrowdAgent* ag = c->crowd->getAgent(index);
    float nearest[3];
    const dtPolyRef ref = c->snap(target, ag->params.queryFilterType, nearest);
    if (!ref) {
        cnav::setError("target is not near the navmesh");
        return false;
    }
    return c->crowd->requestMoveTarget(index, ref, nearest);
}

}  // namespace

extern "C" {

void cnavAgentDefaults(float out[CNAV_AGENT_BLOCK]) {
    if (out) std::copy(kDefaultBlock, kDefaultBlock + CNAV_AGENT_BLOCK, out);
}

cnavCrowd* cnavCrowdCreate(cnavMesh* mesh, int32_t maxAgents, float maxAgentRadius) {
    return core::guardedWith([](const char*, const char* what) { cnav::setError("out of memory (%s)", what); },
                             "cnavCrowdCreate", static_cast<cnavCrowd*>(nullptr),
                             [&] { return create(mesh, maxAgents, maxAgentRadius); });
}

// The temporary owner deletes the crowd as it goes out of scope; null does nothing. The mesh is
// left alone.
void cnavCrowdDestroy(cnavCrowd* crowd) { std::unique_ptr<cnavCrowd> owned(crowd); }

int32_t cnavCrowdMaxAgents(const cnavCrowd* crowd) { return crowd ? crowd->maxAgents : 0; }

int32_t cnavCrowdAdd(cnavCrowd* c, const float pos[3], const float* block) {
    if (!c) return -1;
    if (!cnav::usable3(pos)) {
        cnav::setError("position is not near the navmesh");
        return -1;
    }
    // Must come before addAgent, which looks for the starting polygon with the filter slot chosen
    // here.
    const dtCrowdAgentParams params = c->params(block);
    int index = c->crowd->addAgent(pos, &params);
    if (index < 0) {
        cnav::setError("crowd is full");
        return -1;
    }
    // addAgent hands out an index even when it finds no polygon, and marks the agent invalid. That
    // agent is removed whether or not the second search succeeds, so a failed add does not use up
    // one of the maxAgents places.
    if (c->crowd->getAgent(index)->state == DT_CROWDAGENT_STATE_INVALID) {
        float nearest[3];
        const dtPolyRef ref = c->snap(pos, params.queryFilterType, nearest);
        c->crowd->removeAgent(index);
        if (!ref) {
            cnav::setError("position is not near the navmesh");
            return -1;
        }
        index = c->crowd->addAgent(nearest, &params);
        if (index < 0) {
            cnav::setError("crowd is full");
            return -1;
        }
    }
    c->agents[size_t(index)] = AgentRecord{true, false, {0, 0, 0}};
    return index;
}

void cnavCrowdRemove(cnavCrowd* c, int32_t index) {
    if (!c || !c->valid(index)) return;
    c->crowd->removeAgent(index);
    // Clearing the record makes valid refuse the index until cnavCrowdAdd hands it out again.
    // After that an old copy of the index addresses the new agent.
    c->agents[size_t(index)] = AgentRecord{};
}

void cnavCrowdSetParams(cnavCrowd* c, int32_t index, const float block[CNAV_AGENT_BLOCK]) {
    if (!c || !block || !c->valid(index)) return;
    // The block replaces the whole parameter set, so a caller who wants to change one value has to
    // send the others as well.
    const dtCrowdAgentParams params = c->params(block);
    c->crowd->updateAgentParameters(index, &params);
}

bool cnavCrowdSetTarget(cnavCrowd* c, int32_t index, const float target[3]) {
    if (!c || !c->valid(index)) {
        cnav::setError("no such agent");
        return false;
    }
    // The record changes only once the request is accepted, so a refused target leaves the earlier
    // one in force. snap turns down a null target, which is why the copy below needs no check.
    if (!requestTarget(c, index, target)) return false;
    AgentRecord& record = c->agents[size_t(index)];
    record.hasTarget = true;
    std::copy(target, target + 3, record.target);
    return true;
}

void cnavCrowdSetVelocity(cnavCrowd* c, int32_t index, const float velocity[3]) {
    if (!c || !c->valid(index) || !cnav::usable3(velocity)) return;
    c->crowd->requestMoveVelocity(index, velocity);
    // Forgets the stored target; otherwise a later warp would bring it back in place of the
    // velocity.
    c->agents[size_t(index)].hasTarget = false;
}

void cnavCrowdResetTarget(cnavCrowd* c, int32_t index) {
    if (!c || !c->valid(index)) return;
    c->crowd->resetMoveTarget(index);
    c->agents[size_t(index)].hasTarget = false;
}

bool cnavCrowdWarp(cnavCrowd* c, int32_t index, const float pos[3]) {
    if (!c || !c->valid(index)) {
        cnav::setError("no such agent");
        return false;
    }
    dtCrowdAgent* ag = c->crowd->getEditableAgent(index);
    float nearest[3];
    const dtPolyRef ref = c->snap(pos, ag->params.queryFilterType, nearest);
    if (!ref) {
        cnav::setError("position is not near the navmesh");
        return false;
    }
    // The agent is moved in place, which keeps its index and parameters. The corridor, boundary
    // and neighbours describe the old surroundings and the velocities the old movement, so all of
    // them are dropped; an agent whose state was invalid walks again.
    ag->corridor.reset(ref, nearest);
    ag->boundary.reset();
    ag->partial = false;
    ag->topologyOptTime = 0;
    ag->targetReplanTime = 0;
    ag->nneis = 0;
    dtVset(ag->dvel, 0, 0, 0);
    dtVset(ag->nvel, 0, 0, 0);
    dtVset(ag->vel, 0, 0, 0);
    dtVcopy(ag->npos, nearest);
    ag->state = DT_CROWDAGENT_STATE_WALKING;
    // Resetting the corridor lost the route, so the target is snapped and requested afresh from
    // the point the caller gave. Without a target the request is cleared, which also ends movement
    // by velocity.
    const AgentRecord& record = c->agents[size_t(index)];
    if (record.hasTarget)
        requestTarget(c, index, record.target);
    else
        c->crowd->resetMoveTarget(index);
    return true;
}

void cnavCrowdUpdate(cnavCrowd* c, float dt) {
    // The positive form of the test also turns away a NaN step.
    if (!c || !(dt >= 0 && dt <= kMaxStep)) return;
    // Comes before the update so that paths planned in this step use the current costs.
    c->syncCosts();
    c->crowd->update(dt, nullptr);
}

// Writes one record per slot, used or not, so out needs room for maxAgents x CNAV_AGENT_RECORD
// floats and agent i is found at record i. The result counts records, not live agents.
int32_t cnavCrowdRead(const cnavCrowd* c, float* out) {
    if (!c || !out) return 0;
    for (int32_t i = 0; i < c->maxAgents; ++i) {
        float* r = out + size_t(i) * CNAV_AGENT_RECORD;
        const dtCrowdAgent* ag = c->crowd->getAgent(i);
        if (!c->agents[size_t(i)].active || !ag || !ag->active) {
            std::fill(r, r + CNAV_AGENT_RECORD, 0.0f);
            r[11] = -1.0f;
            continue;
        }
        std::copy(ag->npos, ag->npos + 3, r);
        std::copy(ag->vel, ag->vel + 3, r + 3);
        std::copy(ag->dvel, ag->dvel + 3, r + 6);
        // Detour numbers its states from 0, so adding 1 leaves 0 free to mark an empty slot.
        r[9] = float(ag->state + 1);
        r[10] = float(ag->targetState);
        r[12] = ag->partial ? 1.0f : 0.0f;
        float remaining = -1.0f;
        // Relies on the order of Detour's enum: the states between these two have a target
        // position. With no target, a failed one or a velocity request, the distance stays -1.
        if (ag->targetState >= DT_CROWDAGENT_TARGET_VALID && ag->targetState <= DT_CROWDAGENT_TARGET_WAITING_FOR_PATH) {
            remaining = 0;
            const float* from = ag->npos;
            bool reachedEnd = false;
            // Detour keeps only the next few corners of a route. If the end is not among them, a
            // straight line to the corridor's target closes the sum, which can then fall short of
            // the real way. From (0, 0, 0) over a corner (3, 0, 4) to a target (3, 0, 10) it gives
            // 5 + 6 = 11.
            for (int k = 0; k < ag->ncorners && k < DT_CROWDAGENT_MAX_CORNERS; ++k) {
                const float* corner = &ag->cornerVerts[k * 3];
                horizontalAdd(remaining, from, corner);
                from = corner;
                if (ag->cornerFlags[k] & DT_STRAIGHTPATH_END) {
                    reachedEnd = true;
                    break;
                }
            }
            if (!reachedEnd) horizontalAdd(remaining, from, ag->corridor.getTarget());
        }
        r[11] = remaining;
    }
    return c->maxAgents;
}

}  // extern "C"
