#pragma once
// The application clock in milliseconds: the steady clock, or a virtual clock advancing by a
// fixed step once per frame (VUVOZI_FIXED_DT) so that bounded runs are repeatable.
#include <cstdint>

namespace app_clock {

int64_t realMs();
int64_t nowMs();
void setFixedDt(int64_t ms);
int64_t fixedDt();
/// Advances the virtual clock by the fixed step; the loop calls it first in every frame.
void step();
/// Reads VUVOZI_FIXED_DT (1..1000); returns whether a fixed step is active.
bool initFromEnv();

}  // namespace app_clock
