#include <gl/texture_loads.h>

#include "texture_loads.h"

#include <utility>
#include <vector>

namespace {

struct PendingLoad {
    TextureDone done;
    void* user;
};

// No decoder is linked into the headless 3D layer yet: every load fails at the next poll.
std::vector<PendingLoad> g_pending;

void completeAll(unsigned result) {
    std::vector<PendingLoad> loads;
    loads.swap(g_pending);
    for (const PendingLoad& l : loads) l.done(result, l.user);
}

}  // namespace

void createTextureAsync(const uint8_t*, size_t, uint32_t, TextureDone done, void* user) {
    if (done) g_pending.push_back({done, user});
}

int getTextureWidth(int) { return 0; }
int getTextureHeight(int) { return 0; }

void pollTextureLoads() { completeAll(static_cast<unsigned>(-1)); }
void abandonTextureLoads() { completeAll(static_cast<unsigned>(-2)); }
