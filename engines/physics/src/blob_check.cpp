// The settings checks of the C interface: a blob reader's verdict and reason, for callers that
// report refusals under their own name.
#include <physics/cphys.h>

#include <core/guarded.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ragdoll_blob.h"
#include "vehicle_blob.h"

namespace {

template <class Parse>
int check(const char* fn, Parse&& parse, char* why, uint32_t whySize) {
    return core::guarded("[physics]", fn, 0, [&] {
        std::string reason;
        const bool ok = parse(&reason);
        if (why && whySize > 0) {
            const size_t n = std::min<size_t>(reason.size(), whySize - 1);
            std::memcpy(why, reason.data(), n);
            why[n] = '\0';
        }
        return ok ? 1 : 0;
    });
}

}  // namespace

extern "C" {

int cphysVehicleSettingsCheck(const float* blob, uint32_t blobLength, char* why, uint32_t whySize) {
    return check(
        "cphysVehicleSettingsCheck",
        [&](std::string* reason) { return phys::parseVehicleBlob(blob, blobLength, reason).has_value(); }, why,
        whySize);
}

int cphysRagdollSettingsCheck(const float* blob, uint32_t blobLength, char* why, uint32_t whySize) {
    return check(
        "cphysRagdollSettingsCheck",
        [&](std::string* reason) { return phys::parseRagdollBlob(blob, blobLength, reason).has_value(); }, why,
        whySize);
}

}  // extern "C"
