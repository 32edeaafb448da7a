#pragma once
// The transport's state object and the helpers every transport file shares.
#include <net/cnet.h>

#include <vector>

#include "settings.h"

namespace net {

class Admission;
class Simulator;

struct Module {
    int logLevel = 0;
    cnetPrintfFn print = nullptr;  // null: the host's log
    /// Connection time-out; tests shorten it to see attempts fail quickly.
    double timeoutSeconds = kTimeoutSeconds;
    /// Wait for a server's unfinished transport handshakes; tests shorten it too.
    double halfOpenSeconds = kHalfOpenSeconds;
    /// Simulators that receive their host's datagrams (looked up by the transport's callback).
    std::vector<Simulator*> simulators;
    /// Servers' admission checks (looked up by the same callback).
    std::vector<Admission*> admissions;
};

Module& module();

/// Prints one transport line while the log level is 1 or more: through the cnetSetPrintf function
/// as formatted, else as an error line of the host's log.
[[gnu::format(printf, 1, 2)]] void printError(const char* format, ...);
/// As printError, as a warning line of the host's log: a loss the operator need not act on.
[[gnu::format(printf, 1, 2)]] void printWarning(const char* format, ...);

/// Seconds on the steady clock.
double nowSeconds();

uint32_t timeoutMs();

/// How long a closing connection, either side's, waits for its peer's acknowledgements.
double closeWaitSeconds();

}  // namespace net

#include <core/guarded.h>

namespace net {

/// Runs body; an exception (an allocation that failed) becomes one transport line and onFailure.
template <class R, class F>
R guarded(const char* fn, R onFailure, F&& body) noexcept {
    return core::guardedWith(
        [](const char* f, const char* what) { printError("cnet: %s: %s\n", f, what); }, fn,
        onFailure, static_cast<F&&>(body));
}

}  // namespace net
