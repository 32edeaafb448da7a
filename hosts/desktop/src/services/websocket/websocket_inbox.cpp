#include "services/websocket/websocket_inbox.h"

namespace ws {

namespace {
// Up to this many events, an emptied queue keeps its index of blocks for the next ones.
constexpr size_t kKeptIndexEvents = 4096;
}  // namespace

const char* eventName(EventKind kind) {
    switch (kind) {
        case EventKind::kOpen: return "open";
        case EventKind::kMessage: return "message";
        case EventKind::kClose: return "close";
        case EventKind::kError: return "error";
    }
    return "error";
}

void Inbox::push(Event event) {
    mCost += eventCost(event.heldBytes());
    mEvents.push_back(std::move(event));
    if (mEvents.size() > mPeak) mPeak = mEvents.size();
}

Event Inbox::pop() {
    Event event = std::move(mEvents.front());
    mEvents.pop_front();
    mCost -= eventCost(event.heldBytes());
    // A drained flood gives back the queue's index of blocks, which grew with it.
    if (mEvents.empty() && mPeak > kKeptIndexEvents) {
        mEvents = {};
        mPeak = 0;
    }
    return event;
}

void Inbox::clear() {
    mEvents = {};
    mCost = 0;
    mPeak = 0;
}

}  // namespace ws
