#pragma once
// What a script's text may put into an HTTP request (a fetch, a WebSocket upgrade), shaped as a
// browser shapes it, so a URL or a header made from a player's text can never write a line of
// the request: URLs are percent-encoded, header names and values and methods holding a line break
// or other control character are refused. Pure functions.
#include <string>
#include <string_view>

namespace http {

/// Whether a and b are the same text but for the case of ASCII letters.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

/// The parts of "scheme://authority/path?query#fragment" as the URL standard reads them: the
/// authority ends at the first '/', '?' or '#'; its user information at the last '@' in
/// it; the host is a bracketed IPv6 literal or runs to the first ':'. Views into the text.
struct UrlParts {
    std::string_view scheme;      // before "://"
    std::string_view userinfo;    // without its '@'
    bool hasUserinfo = false;
    std::string_view host;        // brackets kept ("[::1]")
    std::string_view port;        // after the host's ':'; empty when none or empty
    std::string_view path;        // from the authority's end to '?' or '#' (may be empty)
    std::string_view query;       // without its '?'
    bool hasQuery = false;
    std::string_view fragment;    // without its '#'
    bool hasFragment = false;
    size_t authorityStart = 0;    // just after "://"
    size_t authorityEnd = 0;      // where the path (or query, or fragment) begins
    size_t hostStart = 0;         // after the user information's '@'
    bool portValid = true;        // the port is empty or a number from 0 to 65535
    bool hostValid = true;        // a '[' has its ']' with nothing but ":port" after it
};

/// Splits a URL; false for text without "://".
[[nodiscard]] bool splitUrl(std::string_view url, UrlParts& out);

/// The URL as a browser sends it: tabs and line breaks removed wherever they are, controls and
/// spaces cut from both ends, and in the path, the query and the fragment every other control,
/// space, DEL and non-ASCII byte percent-encoded, with the path's double quote, angle brackets,
/// backquote and braces, the query's double quote, single quote and angle brackets and the
/// fragment's double quote, angle brackets and backquote ("%" is left as it is). Returns false
/// with `error` set when what stands between "scheme://" and the path keeps a control or space,
/// which no encoding makes sound, or when its port is not a number up to 65535 or a '[' of its host
/// is not closed (splitUrl). Text without "://" is only trimmed and stripped.
[[nodiscard]] bool browserUrl(std::string_view url, std::string& out, std::string& error);

/// Whether the text is an HTTP token (RFC 9110), as header names and methods must be.
[[nodiscard]] bool isToken(std::string_view text);

/// A header value as a browser sends it: spaces, tabs and line breaks cut from both ends. Returns
/// false when what is left holds NUL, CR or LF.
[[nodiscard]] bool headerValue(std::string_view value, std::string& out);

/// Whether the name (any case) is one browsers forbid a script to set: Accept-Charset,
/// Accept-Encoding, Access-Control-Request-Headers and -Method, Connection, Content-Length,
/// Cookie2, Date, DNT, Expect, Host, Keep-Alive, Origin, Referer, Set-Cookie, TE, Trailer,
/// Transfer-Encoding, Upgrade, Via, and names beginning with Proxy- or Sec-. Cookie is allowed.
[[nodiscard]] bool forbiddenHeaderName(std::string_view name);

/// The reason a header pair may not be sent ("" when it may): names must be tokens and not
/// forbidden, values as headerValue takes them. The value sent is left in `sent`.
std::string headerRefusal(std::string_view name, std::string_view value, std::string& sent);

}  // namespace http
