#pragma once
// The particle module's state: one registry per caller.
#include <particles/cpart.h>

#include <core/guarded.h>

#include <array>
#include <unordered_map>

#include "noise_generator.h"
#include "system.h"

namespace part {

struct Registry {
    std::unordered_map<uint32_t, System> systems;
    std::unordered_map<uint32_t, NoiseGenerator> noises;
    uint32_t nextNoise = 1;  // never reset: noise ids are not reused
    Frame::LightSampler lightSampler = nullptr;
    Frame::LightSamplerMany lightSamplerMany = nullptr;
};

struct Module {
    std::array<Registry, CPART_REGISTRY_COUNT> registries;
};

Module& module();

/// The registry, or null for an unknown registry number.
Registry* registry(uint32_t index);
/// The system, or null for an unknown registry or an absent id.
System* findSystem(uint32_t registry, uint32_t id);

template <class R, class F>
R guarded(const char* fn, R onFailure, F&& body) noexcept {
    return core::guarded("[particles]", fn, onFailure, static_cast<F&&>(body));
}

}  // namespace part
