#pragma once
// A fresh engine record set around one input, so nothing a run made carries into the next.
#include "module.h"

struct FuzzEngine {
    FuzzEngine() { gl::createEngineRecords(); }
    ~FuzzEngine() { gl::teardownEngine(); }
    FuzzEngine(const FuzzEngine&) = delete;
    FuzzEngine& operator=(const FuzzEngine&) = delete;
};
