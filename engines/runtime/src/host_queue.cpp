#include <runtime/host_queue.h>

// TODO(issue 5): the queue and the holds; until then operations go straight to the host.

const HostUI* hostQueuedUI(const HostUI* real) { return real; }
void hostEnqueue(HostOp op) {
    if (op.apply) op.apply();
}
void hostCommit() {}
HostEntry::HostEntry() {}
HostEntry::~HostEntry() {}
void hostQueueAfterEntry(std::function<void()> fn) {
    if (fn) fn();
}
void hostQueueSetRemeasure(void (*)(void*)) {}
void hostHoldInstall(const HostHoldHooks&) {}
void hostHoldBegin(void*, void* const*, int) {}
void hostHoldRelease(void*) {}
bool hostHoldReleased(void*) { return false; }
void hostQueueResetWorld() {}
void hostQueueResetWorldEnd() {}
bool hostQueueEmpty() { return true; }
void hostQueueCheckEmpty(const char*) {}
const char* hostUISlotName(uint8_t) { return "(the runtime's own op)"; }
