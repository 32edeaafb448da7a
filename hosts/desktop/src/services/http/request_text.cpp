/*
 * Turns URL and header text from a script into the form a request may carry, or refuses it with a
 * reason. browserUrl cleans the text, has splitUrl find where the authority ends and judge host
 * and port, then encodes what follows the authority. headerRefusal runs isToken,
 * forbiddenHeaderName and headerValue in that order and stops at the first refusal. There is no
 * shared state, but the views in UrlParts point into the URL passed to splitUrl, so that text must
 * outlive them.
 */
#include "services/http/request_text.h"

#include <algorithm>

namespace http {
namespace {

bool isControlOrSpace(unsigned char c) { return c <= 0x20 || c == 0x7f; }

enum class Part { kPath, kQuery, kFragment };

// The percent-encode sets browsers use for each part of a special URL.
bool encodes(unsigned char c, Part part) {
    // '%' is in none of the sets, so text that is already encoded stays as it is: "%20" does not
    // become "%2520".
    if (c < 0x20 || c >= 0x7f || c == ' ' || c == '"' || c == '<' || c == '>') return true;
    switch (part) {
        case Part::kPath: return c == '`' || c == '{' || c == '}';
        case Part::kQuery: return c == '\'';
        case Part::kFragment: return c == '`';
    }
    return false;
}

void appendEncoded(std::string& out, std::string_view text, Part part) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // Unsigned, so that a byte from 0x80 up passes the range test in encodes and gives a shift
        // result from 0 to 15 as the index into kHex. Byte 0xE9 gives 14 and 9, written "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (!encodes(c, part)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool splitUrl(std::string_view url, UrlParts& out) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    UrlParts p;
    p.scheme = url.substr(0, scheme);
    p.authorityStart = scheme + 3;
    p.authorityEnd = std::min(url.find_first_of("/?#", p.authorityStart), url.size());
    const std::string_view authority = url.substr(p.authorityStart, p.authorityEnd - p.authorityStart);
    // The last '@' divides, so "a@b@c" has the user information "a@b" and the host "c".
    const size_t at = authority.rfind('@');
    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
        p.hasUserinfo = true;
        p.userinfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
    }
    p.hostStart = p.authorityStart + (p.hasUserinfo ? at + 1 : 0);
    size_t colon = std::string_view::npos;
    // The colons inside a bracketed literal must not be taken for the port's. In "[::1]:80" the
    // ']' is at 4, so the host is the first 5 characters, colon is 5 and the port is "80".
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos) {
            p.hostValid = false;
            p.host = hostPort;
        } else {
            p.host = hostPort.substr(0, close + 1);
            const std::string_view after = hostPort.substr(close + 1);
            if (!after.empty() && after.front() != ':') p.hostValid = false;
            if (!after.empty() && after.front() == ':') colon = close + 1;
        }
    } else {
        colon = hostPort.find(':');
        p.host = hostPort.substr(0, colon);
    }
    if (colon != std::string_view::npos) {
        p.port = hostPort.substr(colon + 1);
        unsigned long value = 0;
        for (const char c : p.port) {
            // The limit is tested after each digit, so value is at most 65535 before it is
            // multiplied and cannot overflow, however long the port. "65536" fails on its last
            // digit. An empty port skips the loop and stays valid.
            if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned long>(c - '0')) > 65535) {
                p.portValid = false;
                break;
            }
        }
    }
    const std::string_view rest = url.substr(p.authorityEnd);
    // The fragment is cut off before the query is looked for, because a '?' after '#' belongs to
    // the fragment: "/a#b?c" has the path "/a", the fragment "b?c" and no query.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        p.hasFragment = true;
        p.fragment = rest.substr(hash + 1);
    }
    const std::string_view beforeHash = rest.substr(0, hash);
    const size_t question = beforeHash.find('?');
    if (question != std::string_view::npos) {
        p.hasQuery = true;
        p.query = beforeHash.substr(question + 1);
    }
    p.path = beforeHash.substr(0, question);
    // Assigned only here, so a false return leaves the caller's parts untouched.
    out = p;
    return true;
}

bool browserUrl(std::string_view url, std::string& out, std::string& error) {
    while (!url.empty() && isControlOrSpace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && isControlOrSpace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    // An owned copy: the views in parts point into it, so it must stay unchanged while they are in
    // use.
    std::string text;
    text.reserve(url.size());
    for (const char c : url)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    const size_t scheme = text.find("://");
    // Returned without percent-encoding. Past this point splitUrl cannot fail, as "://" is known
    // to be present, so its result is ignored below.
    if (scheme == std::string::npos) {
        out = std::move(text);
        return true;
    }
    UrlParts parts;
    (void)splitUrl(text, parts);
    const size_t pathStart = parts.authorityEnd;
    for (size_t i = parts.authorityStart; i < pathStart; ++i) {
        if (isControlOrSpace(static_cast<unsigned char>(text[i]))) {
            error = "its host holds a control character or space";
            return false;
        }
    }
    if (!parts.hostValid) {
        error = "its host has an unclosed '['";
        return false;
    }
    if (!parts.portValid) {
        error = "its port is not a number from 0 to 65535";
        return false;
    }
    const std::string_view all(text);
    const size_t fragment = std::min(all.find('#', pathStart), all.size());
    const size_t query = std::min(all.substr(0, fragment).find('?', pathStart), fragment);
    std::string result(all.substr(0, pathStart));
    appendEncoded(result, all.substr(pathStart, query - pathStart), Part::kPath);
    appendEncoded(result, all.substr(query, fragment - query), Part::kQuery);
    appendEncoded(result, all.substr(fragment), Part::kFragment);
    out = std::move(result);
    return true;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
    }
    return true;
}

bool headerValue(std::string_view value, std::string& out) {
    constexpr std::string_view kWhitespace = " \t\r\n";
    while (!value.empty() && kWhitespace.find(value.front()) != std::string_view::npos) value.remove_prefix(1);
    while (!value.empty() && kWhitespace.find(value.back()) != std::string_view::npos) value.remove_suffix(1);
    // The length is given because the literal begins with NUL; without it the view would be empty
    // and match nothing. "a\r\n" was trimmed to "a" above, while "a\r\nb" is refused here.
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
    out.assign(value);
    return true;
}

bool forbiddenHeaderName(std::string_view name) {
    // What the request's framing, connection and routing rest on, and what the browser alone
    // speaks for. Cookie stays allowed: this host keeps no cookie store of its own.
    static constexpr std::string_view kForbidden[] = {
        "Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers", "Access-Control-Request-Method",
        "Connection", "Content-Length", "Cookie2", "Date", "DNT", "Expect", "Host", "Keep-Alive", "Origin",
        "Referer", "Set-Cookie", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Via"};
    for (const std::string_view forbidden : kForbidden)
        if (equalsIgnoreCase(name, forbidden)) return true;
    // The whole prefix with its hyphen must match: "sec-fetch-mode" is refused, "Second" is not.
    for (const std::string_view prefix : {std::string_view("Proxy-"), std::string_view("Sec-")})
        if (name.size() >= prefix.size() && equalsIgnoreCase(name.substr(0, prefix.size()), prefix)) return true;
    return false;
}

// Where several rules are broken, the first one tested gives the reason. `sent` is written only
// when the pair is accepted.
std::string headerRefusal(std::string_view name, std::string_view value, std::string& sent) {
    if (!isToken(name)) return "a header name must be a token";
    if (forbiddenHeaderName(name)) return "a script may not set this header";
    if (!headerValue(value, sent)) return "a header value may not hold NUL, CR or LF";
    return {};
}

}  // namespace http
