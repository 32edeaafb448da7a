/*
 * Answers the engine's host callbacks from tables a test fills beforehand and keeps what it was
 * called with for the test to inspect afterwards. The callbacks are captureless lambdas in a C
 * table, so each one finds its recorder through the user pointer, which self() casts back. Writes
 * and commits are copied into owning strings and vectors by call(), so they stay readable after
 * the callback returns.
 */
#pragma once
// A host that records every call the engine makes; reads answer from a table the test fills.
#include <uitween/zerevo.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zerevo_test {

struct Call {
    uint32_t tween, kind, index;
    std::string property;
    std::vector<float> lanes;
    std::string text;
};

struct RecordingHost {
    std::vector<Call> writes, commits;
    std::vector<std::pair<std::string, int>> releases;  // property, reason
    std::map<std::pair<uint32_t, std::string>, std::vector<float>> values;  // (index, property) -> value
    std::map<std::string, std::vector<float>> shadows;                     // text -> lanes
    bool claimAll = false;
    std::vector<ZerevoClaim> claims;

    // The table holds this object's address, so the recorder must outlive it and not be moved; a
    // copy would not receive the calls.
    ZerevoHost table() {
        ZerevoHost h{};
        h.user = this;
        h.write = [](void* u, const ZerevoValue* v) { self(u).writes.push_back(call(v)); };
        h.commit = [](void* u, const ZerevoValue* v) { self(u).commits.push_back(call(v)); };
        h.read = [](void* u, const ZerevoValue* v, float* out) {
            const auto it = self(u).values.find({v->targetIndex, v->property});
            // A stored value with more lanes than the caller has room for counts as a miss, not a
            // truncated read: 4 lanes against laneCount 3 gives 0.
            if (it == self(u).values.end() || static_cast<int>(it->second.size()) > v->laneCount) return 0;
            for (size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
            return v->valueKind == 12 ? static_cast<int>(it->second.size()) : 1;
        };
        h.resolveShadow = [](void* u, int, uint32_t, const char*, const char* text, float* out, int capacity) {
            const auto it = self(u).shadows.find(text);
            // A miss is -1 here, unlike 0 in read, so a known text with zero lanes stays distinct.
            if (it == self(u).shadows.end() || static_cast<int>(it->second.size()) > capacity) return -1;
            for (size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
            return static_cast<int>(it->second.size());
        };
        h.claim = [](void* u, const ZerevoClaim* c) {
            self(u).claims.push_back(*c);
            return self(u).claimAll ? 1 : 0;
        };
        h.release = [](void* u, uint32_t, uint32_t, uint32_t, const char* property, int reason) {
            self(u).releases.emplace_back(property, reason);
        };
        return h;
    }

    /// The values written to a target's property, in order (first lane each).
    std::vector<float> firstLanes(uint32_t index, const std::string& property) const {
        std::vector<float> out;
        // Writes without lanes are skipped, so the result can be shorter than the number of
        // writes.
        for (const Call& c : writes)
            if (c.index == index && c.property == property && !c.lanes.empty()) out.push_back(c.lanes[0]);
        return out;
    }

private:
    static RecordingHost& self(void* u) { return *static_cast<RecordingHost*>(u); }
    static Call call(const ZerevoValue* v) {
        return {v->tweenId, v->targetKind, v->targetIndex, v->property,
                std::vector<float>(v->lanes, v->lanes + v->laneCount), v->text ? v->text : ""};
    }
};

}  // namespace zerevo_test
