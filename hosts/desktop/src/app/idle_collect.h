#pragma once
// When the loop runs a full script collection between frames. The engine's own schedule here
// runs young-generation passes only (its timers for full ones need a run loop this host does not
// run), so objects that lived long enough to be old stay until the old generation reaches a high
// limit: a long-running server grows by its garbage. A full collection is due when the process
// has grown by the margin over its lowest resident size since the last one, at most once per
// interval; a process that does not grow never pays for one.
#include <cstdint>

namespace idle_collect {

struct Settings {
    int64_t checkEveryMs = 1000;  ///< resident size read at most this often
    int64_t minIntervalMs = 30000;
    uint64_t marginBytes = uint64_t{2} << 20;  ///< plus 1/32 of the lowest size
};

class Schedule {
public:
    /// The loop's start counts as a collection.
    explicit Schedule(int64_t startMs, Settings settings = {});

    /// Whether one is due at nowMs; residentBytes is called at most once per check period and 0
    /// means unknown (never due).
    bool due(int64_t nowMs, uint64_t (*residentBytes)());
    /// One ran at nowMs, leaving the process at residentAfter bytes.
    void ran(int64_t nowMs, uint64_t residentAfter);

private:
    Settings mSettings;
    int64_t mLastCheck;
    int64_t mLastRun;
    uint64_t mFloor = UINT64_MAX;
};

/// The process's resident size in bytes, 0 when it cannot be read.
uint64_t residentBytes();

}  // namespace idle_collect
