#pragma once
// The tree fixture with navigation: no display size, and the navigation world reset after each
// test (transitions, destinations and the stack forgotten).
#include <uiruntime/navigation.h>
#include <uiruntime/ui.h>

#include "navigation.h"
#include "tree_fixture.h"
#include "widgets.h"

namespace {

class Navigation : public TreeRows {
protected:
    void SetUp() override {
        TreeRows::SetUp();
        onResize(0, 0);
        events();
    }

    void TearDown() override {
        {
            HostEntry entry;
            navResetWorld();
        }
        rttest::drainAll();
        calls();
        rttest::evalString("events = [];");
        TreeRows::TearDown();
    }

    /// The frame's reconcile, inside a host entry as the tick runs it.
    static void reconcile() {
        HostEntry entry;
        widgetsReconcile();
    }

    /// Five screens n1..n5, n1 the home page and n5 the top.
    void fiveScreens() {
        run("var s = [1, 2, 3, 4, 5].map(function () { return mk('screen'); });"
            "T.routerOpen(0, s[0]); for (var i = 1; i < 5; ++i) T.routerPush(0, s[i]);");
        events();
        calls();
    }
};

}  // namespace
