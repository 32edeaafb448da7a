#pragma once
// What a script's text may put into an HTTP request (a fetch, a WebSocket upgrade), shaped as a
// browser shapes it, so a URL or a header made from a player's text can never write a line of
// the request: URLs are percent-encoded, header names and values and methods holding a line break
// or other control character are refused. Pure functions.
#include <string>
#include <string_view>

namespace http {

/// The URL as a browser sends it: tabs and line breaks removed wherever they are, controls and
/// spaces cut from both ends, and in the path, the query and the fragment every other control,
/// space, DEL and non-ASCII byte percent-encoded, with the path's double quote, angle brackets,
/// backquote and braces, the query's double quote, single quote and angle brackets and the
/// fragment's double quote, angle brackets and backquote ("%" is left as it is). Returns false
/// with `error` set when what stands between "scheme://" and the path keeps a control or space,
/// which no encoding makes sound. Text without "://" is only trimmed and stripped.
[[nodiscard]] bool browserUrl(std::string_view url, std::string& out, std::string& error);

/// Whether the text is an HTTP token (RFC 9110), as header names and methods must be.
[[nodiscard]] bool isToken(std::string_view text);

/// A header value as a browser sends it: spaces, tabs and line breaks cut from both ends. Returns
/// false when what is left holds NUL, CR or LF.
[[nodiscard]] bool headerValue(std::string_view value, std::string& out);

/// The reason a header pair may not be sent ("" when it may): names must be tokens, values as
/// headerValue takes them. The value sent is left in `sent`.
std::string headerRefusal(std::string_view name, std::string_view value, std::string& sent);

}  // namespace http
