#include "services/http/request_text.h"

#include <algorithm>

namespace http {
namespace {

bool isControlOrSpace(unsigned char c) { return c <= 0x20 || c == 0x7f; }

enum class Part { kPath, kQuery, kFragment };

// The percent-encode sets browsers use for each part of a special URL.
bool encodes(unsigned char c, Part part) {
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

bool browserUrl(std::string_view url, std::string& out, std::string& error) {
    while (!url.empty() && isControlOrSpace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && isControlOrSpace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    std::string text;
    text.reserve(url.size());
    for (const char c : url)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) {
        out = std::move(text);
        return true;
    }
    const size_t hostStart = scheme + 3;
    const size_t pathStart = std::min(text.find_first_of("/?#", hostStart), text.size());
    for (size_t i = hostStart; i < pathStart; ++i) {
        if (isControlOrSpace(static_cast<unsigned char>(text[i]))) {
            error = "its host holds a control character or space";
            return false;
        }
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
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
    out.assign(value);
    return true;
}

std::string headerRefusal(std::string_view name, std::string_view value, std::string& sent) {
    if (!isToken(name)) return "a header name must be a token";
    if (!headerValue(value, sent)) return "a header value may not hold NUL, CR or LF";
    return {};
}

}  // namespace http
