#include "services/http/request_text.h"

#include <gtest/gtest.h>

#include <string>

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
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
}

TEST(RequestText, HeadersThatWouldEndALineAreRefused) {
    struct Case {
        const char* name;
        std::string value;
        const char* sent;  // null: refused
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        std::string sent;
        const std::string why = http::headerRefusal(c.name, c.value, sent);
        EXPECT_EQ(why.empty(), c.sent != nullptr) << why;
        if (c.sent) {
            EXPECT_EQ(sent, c.sent);
        }
    }
    EXPECT_TRUE(http::isToken("PATCH"));
    EXPECT_FALSE(http::isToken("GET /x HTTP/1.1\r\nX:"));
    EXPECT_FALSE(http::isToken(""));
}

}  // namespace
