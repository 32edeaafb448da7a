#include "js_fixture.h"

namespace {

// Every test binary that links this file starts the engine before its first test.
class JsEnvironment : public testing::Environment {
public:
    void SetUp() override { jstest::ensureRuntime(); }
};

[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new JsEnvironment);

}  // namespace
