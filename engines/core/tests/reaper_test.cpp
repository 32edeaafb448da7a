#include <core/reaper.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

// Records where and whether it was freed; a gated one waits in its destructor until opened.
struct Tracked final : core::Leftovers {
    std::atomic<int>* freed;
    std::thread::id* where;
    std::promise<void>* started = nullptr;
    std::shared_future<void> gate;
    Tracked(std::atomic<int>* f, std::thread::id* w) : freed(f), where(w) {}
    ~Tracked() override {
        if (started) started->set_value();
        if (gate.valid()) gate.wait();
        *where = std::this_thread::get_id();
        ++*freed;
    }
};

// Hands the reaper a record that holds its thread until `open` is set; returns once it does.
void handHeld(core::Reaper& reaper, std::atomic<int>& freed, std::thread::id& at, std::promise<void>& open) {
    std::promise<void> started;
    auto held = std::make_unique<Tracked>(&freed, &at);
    held->started = &started;
    held->gate = open.get_future().share();
    reaper.hand(std::move(held));
    started.get_future().wait();
}

TEST(Reaper, FreesOnItsThreadAndTheCallerWhenFull) {
    std::atomic<int> freed{0};
    std::thread::id at[3];
    std::promise<void> open;
    core::Reaper reaper(1);
    handHeld(reaper, freed, at[0], open);  // the thread is inside the first, the queue empty
    reaper.hand(std::make_unique<Tracked>(&freed, &at[1]));  // queued
    reaper.hand(std::make_unique<Tracked>(&freed, &at[2]));  // full: freed here and now
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(at[2], std::this_thread::get_id());
    open.set_value();
    reaper.drain();
    EXPECT_EQ(freed.load(), 3);
    EXPECT_NE(at[0], std::this_thread::get_id());
    EXPECT_EQ(at[0], at[1]);
    reaper.hand(nullptr);
}

TEST(Reaper, GoingFreesEverythingStillQueued) {
    std::atomic<int> freed{0};
    std::thread::id at[4];
    std::promise<void> open;
    {
        core::Reaper reaper(4);
        handHeld(reaper, freed, at[0], open);
        for (int i = 1; i < 4; ++i) reaper.hand(std::make_unique<Tracked>(&freed, &at[i]));
        EXPECT_EQ(freed.load(), 0);
        open.set_value();
    }
    EXPECT_EQ(freed.load(), 4);
    for (const std::thread::id& id : at) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
