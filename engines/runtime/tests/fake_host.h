#pragma once
// A complete host-service record for tests: every required member is set, the UI table records
// each call it receives as one line of text, and tests may swap members or whole tables.
#include <vuvozi/host.gen.h>

#include <string>
#include <vector>

namespace rttest {

struct FakeHost {
    HostGL gl{};
    HostUI ui{};
    HostApp app{};
    HostDevice device{};
    HostFetch fetch{};
    HostFiles files{};
    HostSocket socket{};
    HostService service{};
    HostInput input{};
    HostServices services{};

    /// Calls the UI table received, in order ("setFlags n1 7", "touchHandler 3 1 0 n1", ...).
    std::vector<std::string> uiCalls;

    /// The newest live FakeHost records the UI calls.
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

private:
    FakeHost* mPrevious;
};

/// The process's fake host; installed (setHostServices) on first use.
FakeHost& fakeHost();

/// The name given to a node pointer with nameNode ("null" for null, "?" when unnamed).
std::string nodeName(void* node);
void nameNode(void* node, const char* name);

}  // namespace rttest
