// The IO pool runs for the whole test process of the HTTP tests.
#include <gtest/gtest.h>

#include "services/io_pool.h"

namespace {

class PoolEnvironment : public testing::Environment {
public:
    void SetUp() override { ioStart(4); }
    void TearDown() override { ioStop(); }
};

testing::Environment* const kPool = testing::AddGlobalTestEnvironment(new PoolEnvironment);

}  // namespace
