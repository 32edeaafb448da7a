#pragma once
// The multiplayer layer as the host sees it: launch settings, the `_vuvoziNet` script object and
// the two shutdowns. Main thread only.

typedef const struct OpaqueJSValue* JSValueRef;

/// Hands the command line's role ("server", "client" or ""), connect address, port and client limit
/// to the multiplayer layer; called once at start-up.
void setNetLaunch(const char* role, const char* connect, int port, int maxClients);

/// A new object holding the `_vuvoziNet` functions, protected once (the caller sets it as the
/// global and releases the protection).
JSValueRef vuvoziNetHandler();

/// Closes the server or client endpoint on a world swap.
void netShutdownWorld();

/// Once per frame: lets the clients of a server closed by a world swap acknowledge what was sent to
/// them, without holding the frame.
void netFrame();

/// Closes the endpoint and stops the network library at host shutdown.
void netShutdown();

/// Hands the launch settings to the multiplayer module when the host opens it after start-up.
void netModuleOpened();
