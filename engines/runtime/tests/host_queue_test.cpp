#include <runtime/host_queue.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"

namespace {

using Calls = std::vector<std::string>;

/// The UI runtime's side of holds, faked: which roots above a node are leaving, parent links for
/// layoutTop, and a record of paintHold calls.
struct FakeTree {
    std::map<void*, std::vector<void*>> leaving;  // node -> leaving roots above it, innermost first
    std::map<void*, void*> parent;
    std::vector<std::string> painted;
};
FakeTree* g_tree = nullptr;
std::vector<std::string> g_remeasured;

int leavingRoots(void* node, void** out, int capacity) {
    auto it = g_tree->leaving.find(node);
    if (it == g_tree->leaving.end()) return 0;
    int n = 0;
    for (void* r : it->second)
        if (n < capacity) out[n++] = r;
    return n;
}
bool anyLeaving() {
    for (auto& [node, roots] : g_tree->leaving)
        if (!roots.empty()) return true;
    return false;
}
void* layoutTop(void* node) {
    while (g_tree->parent.count(node)) node = g_tree->parent[node];
    return node;
}
void paintHold(void* node, bool hold) { g_tree->painted.push_back(rttest::nodeName(node) + (hold ? "+" : "-")); }

class HostQueueTest : public testing::Test {
protected:
    void SetUp() override {
        g_tree = &mTree;
        g_remeasured.clear();
        hostHoldInstall(HostHoldHooks{leavingRoots, anyLeaving, layoutTop, paintHold});
        hostQueueSetRemeasure([](void* n) { g_remeasured.push_back(rttest::nodeName(n)); });
        const char* names[] = {"root", "a", "b", "c", "d", "other"};
        for (int i = 0; i < 6; ++i) rttest::nameNode(&mNodes[i], names[i]);
        ui = hostQueuedUI(&mHost.ui);
        mHost.uiCalls.clear();
    }
    void TearDown() override {
        hostQueueResetWorld();  // drop every hold and apply what is left
        hostQueueResetWorldEnd();
        hostHoldInstall(HostHoldHooks{});
        hostQueueSetRemeasure(nullptr);
        g_tree = nullptr;
    }
    /// The root R is leaving and covers a, b and c (a's parent is R, b and c sit under a).
    void leaveRoot() {
        for (void* n : {R(), A(), B(), C()}) mTree.leaving[n] = {R()};
        mTree.parent[A()] = R();
        mTree.parent[B()] = A();
        mTree.parent[C()] = A();
    }
    void stopLeaving() { mTree.leaving.clear(); }
    Calls take() {
        Calls c = std::move(mHost.uiCalls);
        mHost.uiCalls.clear();
        return c;
    }

    void* R() { return &mNodes[0]; }
    void* A() { return &mNodes[1]; }
    void* B() { return &mNodes[2]; }
    void* C() { return &mNodes[3]; }
    void* D() { return &mNodes[4]; }
    void* Other() { return &mNodes[5]; }

    rttest::FakeHost mHost;
    FakeTree mTree;
    char mNodes[6] = {};
    const HostUI* ui = nullptr;
};

TEST_F(HostQueueTest, OutermostScopeAppliesInOrder) {
    {
        HostEntry outer;
        ui->setFlags(A(), 1);
        {
            HostEntry inner;
            ui->setPropertyInt(A(), "x", 2);
        }
        EXPECT_TRUE(take().empty());  // a nested scope's close applies nothing
        ui->insertNode(R(), A(), 3);
        EXPECT_FALSE(hostQueueEmpty());
    }
    EXPECT_EQ(take(), (Calls{"setFlags a 1", "setPropertyInt a x 2", "insertNode root a 3"}));
    EXPECT_TRUE(hostQueueEmpty());
}

// Operations held in place and on the heap alike survive the list's growth: each runs once, in
// order, with its captures intact, and each capture is let go exactly once.
TEST_F(HostQueueTest, OwnOperationsRunOnceInOrderAndReleaseTheirCaptures) {
    auto token = std::make_shared<int>(0);
    std::vector<int> ran;
    {
        HostEntry entry;
        for (int i = 0; i < 300; ++i) {
            HostOp op;
            op.slot = static_cast<HostUISlot>(200);
            op.node = A();
            if (i % 3 == 0) {
                std::array<double, 32> big{};  // past the in-place room
                big[31] = i;
                op.apply = [token, big, &ran] { ran.push_back(static_cast<int>(big[31])); };
            } else {
                op.apply = [token, i, &ran] { ran.push_back(i); };
            }
            hostEnqueue(std::move(op));
            if (i == 150) ui->setFlags(A(), 7);  // a host member among them
        }
        EXPECT_EQ(token.use_count(), 301);
    }
    ASSERT_EQ(ran.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(take(), (Calls{"setFlags a 7"}));
}

TEST_F(HostQueueTest, DirectMembersCommitFirst) {
    HostEntry scope;
    ui->setFlags(A(), 1);
    ui->setPropertyString(A(), "text", nullptr);  // a null text stays null
    ui->getTextValue(A());
    EXPECT_EQ(take(), (Calls{"setFlags a 1", "setPropertyString a text (null)", "getTextValue a"}));
}

TEST_F(HostQueueTest, QueuedTableFollowsTheRealOne) {
    EXPECT_EQ(hostQueuedUI(nullptr), nullptr);
    EXPECT_NE(ui, &mHost.ui);
    EXPECT_EQ(ui->scrollTo, nullptr);  // empty in the real table
    EXPECT_NE(ui->setFlags, mHost.ui.setFlags);
    mHost.ui.scrollTo = [](void*, float, bool) {};
    EXPECT_EQ(hostQueuedUI(&mHost.ui), ui);  // same table, rebuilt
    EXPECT_NE(ui->scrollTo, nullptr);
    EXPECT_EQ(std::string(hostUISlotName(kSlotPagerDropPage)), "pagerDropPage");
    EXPECT_EQ(std::string(hostUISlotName(200)), "(the runtime's own op)");
}

TEST_F(HostQueueTest, RemeasureOncePerTextOperation) {
    {
        HostEntry scope;
        ui->nodeFactory(A(), "text", nullptr, 0);
        ui->setPropertyString(A(), "text", "x");
        ui->setPropertyString(B(), "text", "y");
        ui->setFlags(C(), 0);
        EXPECT_TRUE(g_remeasured.empty());
    }
    EXPECT_EQ(g_remeasured, (std::vector<std::string>{"a", "a", "b"}));
}

TEST_F(HostQueueTest, AfterEntryRunsAfterTheCommit) {
    {
        HostEntry scope;
        ui->setFlags(A(), 1);
        hostQueueAfterEntry([this] {
            mHost.uiCalls.push_back("after");
            ui->setFlags(A(), 2);
            hostQueueAfterEntry([this] { mHost.uiCalls.push_back("after again"); });
        });
        hostQueueAfterEntry(nullptr);
    }
    EXPECT_EQ(take(), (Calls{"setFlags a 1", "after", "setFlags a 2", "after again"}));
}

TEST_F(HostQueueTest, HeldRootDefersItsSubtreeUntilItStopsLeaving) {
    leaveRoot();
    void* painted[] = {A(), R()};
    hostHoldBegin(R(), painted, 2);
    {
        HostEntry scope;
        ui->setPropertyString(B(), "text", "old");  // under R: set aside
        ui->setFlags(Other(), 5);                   // elsewhere: applied
    }
    EXPECT_EQ(take(), (Calls{"setFlags other 5"}));
    EXPECT_EQ(mTree.painted, (std::vector<std::string>{"a+"}));

    stopLeaving();
    {
        HostEntry scope;
        ui->setFlags(D(), 1);  // queued later: runs after the replayed operation
    }
    EXPECT_EQ(take(), (Calls{"setPropertyString b text old", "setFlags d 1"}));
    EXPECT_EQ(mTree.painted, (std::vector<std::string>{"a+", "a-"}));
}

TEST_F(HostQueueTest, ChangesOnTheLeavingRootItselfAreNotHeldUnlessStructural) {
    leaveRoot();
    hostHoldBegin(R(), nullptr, 0);
    {
        HostEntry scope;
        ui->setFlags(R(), 1);           // the root's own property: applied
        ui->insertNode(R(), D(), 0);    // a child under the root: held, kept painted
    }
    EXPECT_EQ(take(), (Calls{"setFlags root 1"}));
    EXPECT_EQ(mTree.painted, (std::vector<std::string>{"d+"}));
}

TEST_F(HostQueueTest, DetachedNodesStayWithTheirHold) {
    leaveRoot();
    hostHoldBegin(R(), nullptr, 0);
    {
        HostEntry scope;
        ui->removeNode(A(), B());  // held under R; b enters the detached map
    }
    EXPECT_TRUE(take().empty());
    // d now hangs under b; no leaving root covers it, but its layout top is the detached b.
    mTree.parent[D()] = B();
    mTree.parent.erase(B());
    {
        HostEntry scope;
        ui->setFlags(D(), 9);
    }
    EXPECT_TRUE(take().empty());
    stopLeaving();
    hostHoldRelease(R());
    {
        HostEntry scope;
    }
    EXPECT_EQ(take(), (Calls{"removeNode a b", "setFlags d 9"}));
}

TEST_F(HostQueueTest, ConflictReleasesTheHoldFirst) {
    leaveRoot();
    hostHoldBegin(R(), nullptr, 0);
    {
        HostEntry scope;
        ui->setFlags(B(), 1);             // held; names b
        ui->insertNode(Other(), B(), 0);  // outside R but names b: R's operations go first
        ui->setFlags(C(), 2);             // R is released now: nothing more is held
    }
    EXPECT_EQ(take(), (Calls{"setFlags b 1", "insertNode other b 0", "setFlags c 2"}));
    EXPECT_TRUE(hostHoldReleased(R()));
    void* more[] = {C()};
    hostHoldBegin(R(), more, 1);  // a released root is not held again
    EXPECT_TRUE(mTree.painted.empty());
    hostHoldRelease(R());
    EXPECT_FALSE(hostHoldReleased(R()));
}

TEST_F(HostQueueTest, WorldResetAppliesEverythingAndHoldsNothing) {
    leaveRoot();
    hostHoldBegin(R(), nullptr, 0);
    {
        HostEntry scope;
        ui->setFlags(A(), 1);
    }
    EXPECT_TRUE(take().empty());
    hostQueueResetWorld();
    EXPECT_EQ(take(), (Calls{"setFlags a 1"}));
    hostHoldBegin(R(), nullptr, 0);  // suspended: ignored
    {
        HostEntry scope;
        ui->setFlags(B(), 2);
    }
    EXPECT_EQ(take(), (Calls{"setFlags b 2"}));
    hostQueueResetWorldEnd();
    EXPECT_FALSE(hostHoldReleased(R()));
}

TEST_F(HostQueueTest, NestedCommitsInsideAnApplyContinueTheSamePass) {
    // The real member itself reaches the queue again, as a host that calls back into the engine.
    static const HostUI* queued = nullptr;
    static std::vector<std::string>* calls = nullptr;
    queued = ui;
    calls = &mHost.uiCalls;
    mHost.ui.layerOpen = [](void*, bool) {
        calls->push_back("layerOpen");
        queued->setFlags(nullptr, 7);
        queued->getButtonPressed(nullptr);  // commits inside the apply
    };
    ui = hostQueuedUI(&mHost.ui);
    {
        HostEntry scope;
        ui->layerOpen(A(), true);
        ui->setFlags(B(), 1);
    }
    EXPECT_EQ(take(), (Calls{"layerOpen", "setFlags b 1", "setFlags null 7", "getButtonPressed null"}));
    EXPECT_TRUE(hostQueueEmpty());
}

}  // namespace
