// Rig name tables and joint lookup.
#include "clip_model.h"

#include <cstring>

namespace canim {

// Null gives no lines, but an empty string gives one empty line, because the terminator closes a
// line too. Blank lines are kept, so "a\n\nb" yields three entries and line i still belongs to
// joint i in fillRig.
std::vector<std::string> splitLines(const char* text) {
    std::vector<std::string> lines;
    if (!text) return lines;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            lines.emplace_back(start, size_t(p - start));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return lines;
}

std::string shortBoneName(const std::string& name) {
    // Cuts after the last separator of either kind: "rig|ns:Hand" becomes "Hand". A name ending in
    // a separator becomes empty.
    size_t cut = name.find_last_of("|:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string childScope(const std::string& parentScope, const std::string& parentName) {
    if (parentScope.empty()) return parentName;
    size_t from = 0;
    const size_t total = parentScope.size() + 1 + parentName.size();
    // If the limit were 10, scope "aaa/bbb/ccc" and name "dd" would total 14; the search starts at
    // 3, finds the slash there and keeps "bbb/ccc/dd", exactly 10 bytes.
    if (total > kMaxScopeBytes) {
        // Drop whole leading components of the parent's scope; the parent's own name always stays.
        from = parentScope.find('/', total - kMaxScopeBytes - 1);
        // With no slash left to cut at, from is put past the end so that the next test returns the
        // parent's name alone, even when that name exceeds the limit.
        from = from == std::string::npos ? parentScope.size() + 1 : from + 1;
    }
    if (from >= parentScope.size()) return parentName;
    std::string scope;
    scope.reserve(total - from);
    scope.append(parentScope, from, std::string::npos).append(1, '/').append(parentName);
    return scope;
}

void fillRig(Rig& rig, uint32_t count, const int32_t* parents, const char* names,
             const float* rest, const uint8_t* skinFlags) {
    std::vector<std::string> lines = splitLines(names);
    rig.joints.assign(count, Joint{});
    for (uint32_t i = 0; i < count; ++i) {
        Joint& j = rig.joints[i];
        int32_t p = parents[i];
        // A parent must come before its child; any other index turns the joint into a root. This
        // rules out cycles and lets later passes run once, front to back.
        j.parent = (p >= 0 && uint32_t(p) < i) ? p : -1;
        // Joints beyond the last line stay nameless, and surplus lines are ignored.
        if (i < lines.size()) j.name = lines[i];
        const float* r = rest + size_t(i) * kPoseStride;
        j.restT = float3(r[0], r[1], r[2]);
        j.restR = quatXYZW(r[3], r[4], r[5], r[6]);
        j.restS = float3(r[7], r[8], r[9]);
        j.driven = j.skinned = (skinFlags && skinFlags[i]) ? 1 : 0;
    }
    bindNames(rig);
}

void bindNames(Rig& rig) {
    rig.byName.clear();
    rig.byShortName.clear();
    rig.allByName.clear();
    rig.byName.max_load_factor(1.0f);
    rig.byShortName.max_load_factor(1.0f);
    rig.allByName.max_load_factor(1.0f);
    rig.shadowedCount = 0;
    for (size_t i = 0; i < rig.joints.size(); ++i) {
        Joint& j = rig.joints[i];
        if (j.parent < 0) {
            j.scope.clear();
        } else {
            const Joint& p = rig.joints[size_t(j.parent)];
            // The parent's scope is already final here because its index is lower.
            j.scope = childScope(p.scope, p.name);
        }
    }
    // A later skinned joint takes a name over from an earlier joint that is not skinned.
    auto claim = [&rig](std::unordered_map<std::string, int32_t>& table, const std::string& key,
                        int32_t i) {
        // emplace leaves an existing entry alone, so the first joint keeps the name unless the
        // skinned test below hands it over. True is returned only for such a takeover.
        auto [it, inserted] = table.emplace(key, i);
        if (inserted) return false;
        if (rig.joints[size_t(i)].skinned && !rig.joints[size_t(it->second)].skinned) {
            it->second = i;
            return true;
        }
        return false;
    };
    for (size_t i = 0; i < rig.joints.size(); ++i) {
        const std::string& name = rig.joints[i].name;
        if (name.empty()) continue;
        // Only takeovers of full names are counted. With an unskinned "Arm" at 2 and a skinned one
        // at 5, byName ends at 5 while allByName keeps both.
        if (claim(rig.byName, name, int32_t(i))) ++rig.shadowedCount;
        claim(rig.byShortName, shortBoneName(name), int32_t(i));
        rig.allByName[name].push_back(int32_t(i));
    }
}

namespace {

/// Number of equal trailing "/"-separated components of two paths.
int trailingMatch(const std::string& a, const std::string& b) {
    size_t ea = a.size(), eb = b.size();
    int count = 0;
    while (ea > 0 && eb > 0) {
        size_t sa = a.rfind('/', ea - 1);
        size_t sb = b.rfind('/', eb - 1);
        size_t ba = sa == std::string::npos ? 0 : sa + 1;
        size_t bb = sb == std::string::npos ? 0 : sb + 1;
        if (ea - ba != eb - bb || a.compare(ba, ea - ba, b, bb, eb - bb) != 0) break;
        ++count;
        // Stops once either path has used up its first component; otherwise ba - 1 or bb - 1 would
        // wrap around.
        if (ba == 0 || bb == 0) break;
        ea = ba - 1;
        eb = bb - 1;
    }
    return count;
}

}  // namespace

int32_t findJoint(const Rig& rig, const std::string& name, const std::string& scope) {
    if (!scope.empty()) {
        auto all = rig.allByName.find(name);
        // The scope only settles duplicates; a name held by one joint resolves through byName
        // whatever its scope.
        if (all != rig.allByName.end() && all->second.size() >= 2) {
            int32_t best = -1;
            int bestCount = 0;
            for (int32_t c : all->second) {
                int n = trailingMatch(rig.joints[size_t(c)].scope, scope);
                // Candidates sharing no trailing component are dropped, so a scope that fits none
                // of them falls through to byName.
                if (n < 1) continue;
                if (best < 0 || n > bestCount ||
                    (n == bestCount && rig.joints[size_t(c)].skinned &&
                     !rig.joints[size_t(best)].skinned)) {
                    best = c;
                    bestCount = n;
                }
            }
            if (best >= 0) return best;
        }
    }
    auto it = rig.byName.find(name);
    if (it != rig.byName.end()) return it->second;
    // The query is shortened as well, so "b:Hand" can find a joint called "a:Hand".
    auto sit = rig.byShortName.find(shortBoneName(name));
    return sit != rig.byShortName.end() ? sit->second : -1;
}

}  // namespace canim
