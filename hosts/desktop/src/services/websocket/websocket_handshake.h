#pragma once
// The WebSocket opening handshake of the client: address parsing, the upgrade request, reading and
// checking the server's response. Pure functions apart from randomKey (the system random source).
#include <cstdint>
#include <string>
#include <string_view>

#include "services/websocket/websocket_frame.h"

namespace ws {

/// A parsed "ws://" address, shaped as a browser shapes it (http::browserUrl): tabs and line breaks
/// dropped, controls, spaces and non-ASCII bytes of the path and query percent-encoded, and read
/// as http::splitUrl reads it. User information is ignored (never sent, never logged).
struct WsUrl {
    std::string host;     // as written, brackets of an IPv6 literal kept (the Host line's form)
    std::string port;     // "80" when the address names none or an empty one
    std::string path;     // the path ("/" when empty) and "?" + the query when there is one
    std::string address;  // the host without brackets, to look up
};

/// Splits a "ws://[user@]host[:port][/path][?query][#fragment]" address. On failure returns false
/// with error set to "wss:// is not supported by this host", "not a ws:// URL", "empty host", or a
/// reason of http::browserUrl ("its host holds a control character or space", ...).
[[nodiscard]] bool parseUrl(std::string_view url, WsUrl& out, std::string& error);

/// Standard Base64 (RFC 4648) with padding.
std::string base64(const void* bytes, size_t size);

/// 16 bytes from the system random source, Base64-encoded (24 characters).
std::string randomKey();

/// A frame masking key from the system random source.
uint32_t randomMask();

/// The exact upgrade request for the address and key; the Host line always carries the port.
std::string handshakeRequest(const WsUrl& url, std::string_view key);

/// The Sec-WebSocket-Accept value a server must answer for the key.
std::string acceptFor(std::string_view key);

enum class HeaderRead { kComplete, kTooLong, kStreamEnd };

/// Reads the response header up to and including the blank line into `header`, leaving any later
/// bytes in the buffer. Stops with kTooLong once the text passes kMaxHeaderBytes.
constexpr size_t kMaxHeaderBytes = 32'767;
HeaderRead readResponseHeader(RecvBuffer& in, std::string& header);

/// Checks a response header: the status must be 101 and Sec-WebSocket-Accept must match the key.
/// Returns the error event's text, or "" when the upgrade is accepted.
std::string checkResponse(std::string_view header, std::string_view key);

}  // namespace ws
