/*
 * Judges from readings of the process's resident size when a full collection is worth running. The
 * loop asks due and, after collecting, must report through ran, which restarts both clocks and the
 * floor that growth is measured from.
 */
#include "app/idle_collect.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace idle_collect {

Schedule::Schedule(int64_t startMs, Settings settings)
    : mSettings(settings), mLastCheck(startMs), mLastRun(startMs) {}

bool Schedule::due(int64_t nowMs, uint64_t (*read)()) {
    if (nowMs - mLastCheck < mSettings.checkEveryMs) return false;
    mLastCheck = nowMs;
    const uint64_t resident = read();
    if (resident == 0) return false;
    // Lowered before the interval check, so lows seen while waiting count and the subtraction
    // below cannot wrap.
    mFloor = std::min(mFloor, resident);
    if (nowMs - mLastRun < mSettings.minIntervalMs) return false;
    // By default a floor of 64 MiB needs 2 + 2 = 4 MiB of growth.
    return resident - mFloor >= mSettings.marginBytes + mFloor / 32;
}

void Schedule::ran(int64_t nowMs, uint64_t residentAfter) {
    mLastRun = nowMs;
    mLastCheck = nowMs;
    mFloor = residentAfter ? residentAfter : UINT64_MAX;
}

uint64_t residentBytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const bool ok = fscanf(f, "%llu %llu", &size, &resident) == 2;
    fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    return ok && page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

}  // namespace idle_collect
