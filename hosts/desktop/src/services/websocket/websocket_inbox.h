#pragma once
// The events of one connection waiting for the script, held by their real cost. The reader thread
// pushes while there is room (and otherwise stops reading from the socket, so a server that sends
// faster than the script reads is held back by TCP rather than by the host's memory); the main
// thread takes them one by one, a slice of them each frame. Not thread-safe: the connection's lock
// guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include <runtime/nu_value.h>

namespace ws {

enum class EventKind : uint8_t { kOpen, kMessage, kClose, kError };

/// The event's name as the listener receives it ("open", "message", "close", "error").
const char* eventName(EventKind kind);

struct Event {
    Event() = default;
    Event(EventKind k, std::string text) : kind(k), data(std::move(text)) {}

    EventKind kind = EventKind::kMessage;
    std::string data;
    /// A long message made into the script's string by the reader thread (data is then empty).
    NuText text;
    size_t textLength = 0;  // the bytes the text was made from

    /// What the event holds, counted as eventCost counts it: a made text as two bytes per byte
    /// (a string of 16-bit characters never takes more).
    [[nodiscard]] size_t heldBytes() const { return data.capacity() + 2 * textLength; }
};

/// What one queued event costs beyond its bytes: its queue slot with its share of the queue's
/// blocks, and the allocator's header and rounding of the bytes' own block (measured 43 to 67
/// bytes with glibc's allocator; the inbox test checks the real figure against this).
constexpr size_t kEventOverheadBytes = 96;

/// The cost of an event whose text holds this many bytes (its capacity: a message joined from
/// fragments may hold more than it says).
constexpr size_t eventCost(size_t capacityBytes) { return capacityBytes + kEventOverheadBytes; }

class Inbox {
public:
    explicit Inbox(size_t limitBytes) : mLimit(limitBytes) {}

    /// Whether an event holding this many bytes may be pushed now: always into an empty inbox (one
    /// message is bounded on its own), else while the total stays within the limit.
    [[nodiscard]] bool hasRoomFor(size_t capacityBytes) const {
        return mEvents.empty() || mCost + eventCost(capacityBytes) <= mLimit;
    }
    void push(Event event);
    /// Takes the oldest event; the inbox must not be empty.
    Event pop();
    void clear();

    [[nodiscard]] bool empty() const { return mEvents.empty(); }
    [[nodiscard]] size_t size() const { return mEvents.size(); }
    [[nodiscard]] size_t cost() const { return mCost; }
    [[nodiscard]] size_t limit() const { return mLimit; }
    void setLimit(size_t limitBytes) { mLimit = limitBytes; }

private:
    std::deque<Event> mEvents;
    size_t mCost = 0;
    size_t mPeak = 0;  // the most events held since the queue was last made anew
    size_t mLimit;
};

}  // namespace ws
