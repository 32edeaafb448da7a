/*
 * Checks the text helpers that prepare HTTP requests: browserUrl cleans and encodes a URL or
 * refuses it, splitUrl cuts one into parts, and headerRefusal and isToken judge header names,
 * values and methods. Each test walks a table in which a null expectation means refused or absent,
 * as opposed to an empty string. SCOPED_TRACE names the row, so a failure inside the loop can be
 * traced to its input.
 */
#include "services/http/request_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(RequestText, UrlsGoOutAsBrowsersSendThem) {
    struct Case {
        const char* given;
        const char* sent;  // null: refused
    };
    const Case cases[] = {
        {"http://h/a b\r\nX-Injected: 1\r\n\r\n", "http://h/a%20bX-Injected:%201"},
        {" \x01http://h/x\t\n ", "http://h/x"},
        {"http://h:80/p q/%41?a b&c=%41#f g", "http://h:80/p%20q/%41?a%20b&c=%41#f%20g"},
        {"http://h/\x01\x7f\xc3\xa9?\x01\xc3\xa9", "http://h/%01%7F%C3%A9?%01%C3%A9"},
        {"http://h/\"<>`{}'?\"<>`{}'#\"<>`{}'", "http://h/%22%3C%3E%60%7B%7D'?%22%3C%3E`{}%27#%22%3C%3E%60{}'"},
        {"ws://h?q r", "ws://h?q%20r"},
        {"http://h", "http://h"},
        {"http://h b/", nullptr},
        {"http://h\x01/", nullptr},
        {"http://h\r\n/", "http://h/"},
        {"no scheme\r\n at all", "no scheme at all"},
        {"http://h:65535/", "http://h:65535/"},
        {"http://[::1]:80/", "http://[::1]:80/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // The preset text shows that a refusal leaves the output alone.
        std::string out = "untouched", error;
        const bool ok = http::browserUrl(c.given, out, error);
        EXPECT_EQ(ok, c.sent != nullptr);
        if (c.sent) {
            EXPECT_EQ(out, c.sent);
            // Sending it again changes nothing: '%' is never encoded twice.
            std::string again;
            EXPECT_TRUE(http::browserUrl(out, again, error));
            EXPECT_EQ(again, out);
        } else {
            EXPECT_EQ(out, "untouched");
            EXPECT_EQ(error, "its host holds a control character or space");
        }
    }
    // An authority that does not parse is refused before anything is sent.
    const std::pair<const char*, const char*> bad[] = {
        {"http://user:se/cretPW@127.0.0.1/", "its port is not a number from 0 to 65535"},
        {"http://h:65536/", "its port is not a number from 0 to 65535"},
        {"http://h:8o/", "its port is not a number from 0 to 65535"},
        {"http://[::1/", "its host has an unclosed '['"},
        {"http://[::1]x/", "its host has an unclosed '['"},
    };
    // In the first row the authority ends at the first slash, so "user" is taken as the host and
    // "se" as the port. The reason quotes nothing from the URL, which keeps the pieces of a
    // password out of messages. 65536 is one past the limit that 65535 meets above, and text after
    // the closing bracket gets the same reason as a missing bracket.
    for (const auto& [given, why] : bad) {
        SCOPED_TRACE(given);
        std::string out, error;
        EXPECT_FALSE(http::browserUrl(given, out, error));
        EXPECT_EQ(error, why);
    }
}

// The authority ends at the first '/', '?' or '#'; the user information at the last '@' in it.
TEST(RequestText, UrlsSplitAsTheUrlStandardReadsThem) {
    struct Case {
        const char* url;
        const char* userinfo;  // null: none
        const char* host;
        const char* port;
        const char* path;
        const char* query;     // null: none
        const char* fragment;  // null: none
    };
    // With "a:b@c@host:1" the last '@' wins, so the user information is "a:b@c". Colons inside
    // brackets belong to the host, so "[::1]" has no port. A '?' after '#' is part of the
    // fragment, and a second '?' or '#' stays in the part already begun. "h:" gives an empty port,
    // the same as none.
    const Case cases[] = {
        {"ws://127.0.0.1:18901?x=1", nullptr, "127.0.0.1", "18901", "", "x=1", nullptr},
        {"ws://[::1]:18901/", nullptr, "[::1]", "18901", "/", nullptr, nullptr},
        {"ws://[::1]/p", nullptr, "[::1]", "", "/p", nullptr, nullptr},
        {"ws://user:s3cretPW@127.0.0.1/", "user:s3cretPW", "127.0.0.1", "", "/", nullptr, nullptr},
        {"http://a:b@c@host:1/p?q=@#f@", "a:b@c", "host", "1", "/p", "q=@", "f@"},
        {"http://user:se/cretPW@127.0.0.1/", nullptr, "user", "se", "/cretPW@127.0.0.1/", nullptr, nullptr},
        {"http://u@h#f?not", "u", "h", "", "", nullptr, "f?not"},
        {"http://h/a?b?c#d#e", nullptr, "h", "", "/a", "b?c", "d#e"},
        {"http://h:/", nullptr, "h", "", "/", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        http::UrlParts p;
        // The parts mean nothing after a failed split, so this ends the whole test, not just the
        // row.
        ASSERT_TRUE(http::splitUrl(c.url, p));
        EXPECT_EQ(p.hasUserinfo, c.userinfo != nullptr);
        EXPECT_EQ(p.userinfo, c.userinfo ? c.userinfo : "");
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.path, c.path);
        // The flag is checked apart from the text, because an absent query and an empty one both
        // leave an empty string.
        EXPECT_EQ(p.hasQuery, c.query != nullptr);
        EXPECT_EQ(p.query, c.query ? c.query : "");
        EXPECT_EQ(p.hasFragment, c.fragment != nullptr);
        EXPECT_EQ(p.fragment, c.fragment ? c.fragment : "");
    }
    http::UrlParts p;
    // Without a scheme there is nothing to split, although browserUrl lets such text through.
    EXPECT_FALSE(http::splitUrl("/srv/app.js?x=1", p));
}

TEST(RequestText, HeadersThatWouldEndALineAreRefused) {
    struct Case {
        const char* name;
        // A std::string so that the row with a zero byte keeps all three characters; a plain
        // literal would end at "v".
        std::string value;
        const char* sent;  // null: refused
    };
    // Values are trimmed first, so a trailing line end is harmless, but a CR, LF or zero byte left
    // inside refuses the header. Other bytes, such as \x01 or UTF-8, pass unchanged. Names must be
    // tokens and are matched without regard to case. Reserved names match whole and the prefixes
    // include their hyphen, so "Hosts", "Proxy" and "Secret" pass while "proxy-" does not.
    const Case cases[] = {
        {"X-A", "v", "v"},
        {"X-A", " \t v w \r\n", "v w"},
        {"X-A", "", ""},
        {"X-A", "v\r\nX-HdrInj: 6", nullptr},
        {"X-A", "v\nX: 1", nullptr},
        {"X-A", "v\rX: 1", nullptr},
        {"X-A", std::string("v\0w", 3), nullptr},
        {"X-A", "caf\xc3\xa9\x01", "caf\xc3\xa9\x01"},
        {"X B", "v", nullptr},
        {"X-B\r\nX-C", "v", nullptr},
        {"", "v", nullptr},
        {"X:A", "v", nullptr},
        {"!#$%&'*+-.^_`|~09azAZ", "v", "v"},
        // Names browsers keep for themselves, in any case, and their prefixes.
        {"Host", "evil.example", nullptr},
        {"content-length", "3", nullptr},
        {"TRANSFER-ENCODING", "chunked", nullptr},
        {"Connection", "close", nullptr},
        {"Keep-Alive", "1", nullptr},
        {"Upgrade", "h2c", nullptr},
        {"Expect", "100-continue", nullptr},
        {"TE", "trailers", nullptr},
        {"Trailer", "X", nullptr},
        {"Accept-Encoding", "gzip", nullptr},
        {"Accept-Charset", "x", nullptr},
        {"Access-Control-Request-Method", "PUT", nullptr},
        {"Access-Control-Request-Headers", "x", nullptr},
        {"Cookie2", "x", nullptr},
        {"Set-Cookie", "x", nullptr},
        {"Date", "x", nullptr},
        {"DNT", "1", nullptr},
        {"Origin", "http://x", nullptr},
        {"Referer", "http://x", nullptr},
        {"Via", "x", nullptr},
        {"Proxy-Authorization", "x", nullptr},
        {"proxy-", "x", nullptr},
        {"Sec-WebSocket-Key", "x", nullptr},
        {"sec-fetch-mode", "x", nullptr},
        // Their neighbours stay a script's to set.
        {"Cookie", "session=1", "session=1"},
        {"X-Host", "h", "h"},
        {"Hosts", "h", "h"},
        {"Content-Type", "text/plain", "text/plain"},
        {"Authorization", "Bearer t", "Bearer t"},
        {"Secret", "s", "s"},
        {"Proxy", "p", "p"},
        {"User-Agent", "bot", "bot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        std::string sent;
        // An empty result means accepted, with the trimmed value in sent; otherwise it is the
        // reason.
        const std::string why = http::headerRefusal(c.name, c.value, sent);
        EXPECT_EQ(why.empty(), c.sent != nullptr) << why;
        if (c.sent) {
            EXPECT_EQ(sent, c.sent);
        }
    }
    EXPECT_TRUE(http::isToken("PATCH"));
    // A method with spaces or line ends would write further request text of its own, so it must
    // fail the token check.
    EXPECT_FALSE(http::isToken("GET /x HTTP/1.1\r\nX:"));
    EXPECT_FALSE(http::isToken(""));
}

}  // namespace
