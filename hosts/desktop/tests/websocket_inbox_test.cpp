// The WebSocket inbox: what its events cost, and the room its limit leaves.
#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <random>
#include <string>

#include "services/websocket/websocket_inbox.h"

namespace {

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

ws::Event message(size_t bytes, char fill = 'm') { return ws::Event{ws::EventKind::kMessage, std::string(bytes, fill)}; }

// The cost the inbox counts is never below what its events really take from the heap, for tiny
// messages (no block of their own) and larger ones alike.
TEST(WsInbox, CountsAtLeastWhatItsEventsTake) {
    for (size_t bytes : {0, 1, 15, 16, 17, 24, 40, 100, 1000, 5000}) {
        SCOPED_TRACE(bytes);
        constexpr size_t kEvents = 20000;
        const size_t before = heapInUse();
        auto inbox = std::make_unique<ws::Inbox>(size_t(1) << 40);
        for (size_t i = 0; i < kEvents; ++i) inbox->push(message(bytes));
        const size_t used = heapInUse() - before;
        EXPECT_LE(used, inbox->cost()) << "measured " << used / kEvents << " bytes an event";
        inbox.reset();
    }
}

// Pushes and pops in random interleavings: the cost always equals the events held, the order is
// kept, and only a lone event may pass the limit.
TEST(WsInbox, CostFollowsPushesAndPopsAndBoundsTheRoom) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const size_t limit = 2000 + rng() % 5000;
        ws::Inbox inbox(limit);
        size_t pushed = 0, taken = 0, held = 0;
        for (int step = 0; step < 2000; ++step) {
            if (rng() % 3 != 0) {
                const size_t bytes = rng() % 4 == 0 ? rng() % 3000 : rng() % 20;
                ws::Event e = message(bytes, static_cast<char>(pushed % 251));
                if (!inbox.hasRoomFor(e.data.capacity())) continue;
                held += ws::eventCost(e.data.capacity());
                inbox.push(std::move(e));
                ++pushed;
            } else {
                for (size_t n = rng() % 5; n > 0 && !inbox.empty(); --n) {
                    const ws::Event e = inbox.pop();
                    if (!e.data.empty()) {
                        EXPECT_EQ(static_cast<unsigned char>(e.data[0]), taken % 251);
                    }
                    held -= ws::eventCost(e.data.capacity());
                    ++taken;
                }
            }
            ASSERT_EQ(inbox.cost(), held);
            ASSERT_EQ(inbox.size(), pushed - taken);
            // Only a lone event may pass the limit.
            EXPECT_TRUE(inbox.size() <= 1 || inbox.cost() <= limit);
        }
    }
}

}  // namespace
