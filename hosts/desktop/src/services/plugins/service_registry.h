#pragma once
// The process-wide registry of named native services, and the NuValue-to-JSON writer.
//
// A service registers a factory under a unique name (plugins do, while they load). Scripts open
// sessions on it by name, call methods on a session and get the answer later through a resolve or
// a reject heap cell, receive the events the service emits, and close the session. Every session
// is a ServiceInstance made by the factory and owned by the registry.
//
// Threads: registerService, open, callMethod, close and releaseAll run on the main thread; emit
// may come from any thread. Lock order: the registry's lock before the call queue's.
#include <runtime/nu_value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace services {

/// One open session. Destroying it closes the session on the service's side and settles the
/// calls still waiting.
class ServiceInstance {
public:
    virtual ~ServiceInstance() = default;
    /// Starts a call; the instance takes over both heap cells and answers through exactly one.
    virtual void call(const std::string& method, const NuValue& args, int64_t onResolve, int64_t onReject) = 0;
};

/// Makes the instance of a new session; null refuses the session.
using Factory = std::function<std::unique_ptr<ServiceInstance>(int sessionId, const std::string& configJson)>;

/// Registers (or, with a warning, replaces) the factory of a service.
void registerService(const std::string& name, Factory factory);
bool isRegistered(const std::string& name);

/// Opens a session; returns its id (1, 2, ... never reused), or -1 when the service is unknown or
/// refuses. On -1 the caller keeps the event cell and frees it.
int open(const char* name, const char* configJson, int64_t eventCell);

/// Calls a method on an open session; on an unknown id the reject cell gets "service session #N
/// is not open" and the resolve cell is freed.
void callMethod(int id, const char* method, const NuValue& args, int64_t onResolve, int64_t onReject);

/// Closes a session: the instance is destroyed, then the event cell freed. Unknown ids do nothing.
void close(int id);

/// Posts an event to the session's listener (the name, and the payload when given); an event for a
/// session that is not open is dropped. Any thread.
void emit(int id, const char* eventName);
void emit(int id, const char* eventName, NuValue payload);

/// Closes every open session.
void releaseAll();

/// Host shutdown: closes every open session and forgets every registration, so that services can
/// register again when the host starts again in the same process. Session ids keep counting.
void shutdown();

/// Appends the JSON text of a value, without whitespace. Doubles are written in their shortest
/// round-trip form; NaN and the infinities as null; bytes as an array of numbers; NuJson as its
/// text (null when empty); pointers as null.
void toJson(std::string& out, const NuValue& value);

/// Appends the text as a quoted JSON string: control characters escaped, every other byte as is.
void jsonEscape(std::string& out, std::string_view text);

}  // namespace services
