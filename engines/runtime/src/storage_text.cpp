/*
 * Converts between the JSON text of a flat object and a map of strings. Reader makes one forward
 * pass with a single cursor, parseObject driving the token methods, and the first fault ends the
 * parse through fail(). Input is taken loosely: unquoted tokens and a trailing comma pass, and
 * values stay text, so {n: 12} stores "12". The writer quotes every key and value and emits only
 * escapes the reader decodes.
 */
#include <runtime/storage_text.h>

#include <core/utf8.h>

#include <cstdint>
#include <cstdio>

namespace storage {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    // The text is viewed, not copied, so it must outlive the Reader. With a null error the details
    // are dropped.
    Reader(std::string_view text, ParseError* error) : mText(text), mError(error) {}

    bool atEnd() const { return mPos >= mText.size(); }
    // Callers check atEnd() first; there is no bounds test here.
    char peek() const { return mText[mPos]; }
    void skipSpace() {
        while (!atEnd() && isSpace(peek())) ++mPos;
    }
    // Returns false so that callers can report and leave in one statement. The position is the
    // cursor's, which may already be past the offending character.
    bool fail(const char* message) {
        if (mError) {
            mError->position = mPos;
            mError->message = message;
        }
        return false;
    }
    bool expect(char c, const char* message) {
        if (atEnd() || peek() != c) return fail(message);
        ++mPos;
        return true;
    }

    // Four hexadecimal digits after "\u".
    bool parseUnicodeEscape(uint32_t& unit) {
        // mPos never exceeds the size, so the subtraction cannot wrap.
        if (mText.size() - mPos < 4) return fail("truncated \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            int v = hexValue(mText[mPos + i]);
            if (v < 0) return fail("bad hex digit in \\u escape");
            // Most significant digit first: 00E9 gives 0, 0, 14, then 14 * 16 + 9 = 233.
            unit = unit * 16 + static_cast<uint32_t>(v);
        }
        mPos += 4;
        return true;
    }

    // From the opening quote to the matching closing quote.
    bool parseQuotedString(std::string& out) {
        // The caller has seen the quote, so it is skipped unchecked. What follows is appended to
        // out, raw line breaks and UTF-8 bytes included.
        ++mPos;
        for (;;) {
            if (atEnd()) return fail("unterminated string");
            char c = mText[mPos++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) return fail("unterminated escape");
            char e = mText[mPos++];
            switch (e) {
            case '"': case '/': case '\\': out.push_back(e); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t unit = 0;
                if (!parseUnicodeEscape(unit)) return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone low surrogate");
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (mText.size() - mPos < 2 || mText[mPos] != '\\' || mText[mPos + 1] != 'u')
                        return fail("high surrogate without low surrogate");
                    mPos += 2;
                    uint32_t low = 0;
                    if (!parseUnicodeEscape(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("bad low surrogate");
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
                    // 0x1F600.
                    unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
                }
                appendUtf8(out, unit);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
    }

    // A bare token: bytes up to the first stop byte or white space.
    bool parseBare(std::string& out, std::string_view stops) {
        // Backslashes and inner quotes are kept as they are. Besides white space only the given
        // stops end a token, so with ":" the key in {a,b:1} is a,b.
        size_t start = mPos;
        while (!atEnd() && !isSpace(peek()) && stops.find(peek()) == std::string_view::npos) ++mPos;
        if (mPos == start) return fail("empty token");
        out.assign(mText.substr(start, mPos - start));
        return true;
    }

    bool parseToken(std::string& out, std::string_view stops) {
        // peek() needs a character: parseObject checks atEnd() before both calls.
        if (peek() == '"') return parseQuotedString(out);
        return parseBare(out, stops);
    }

    bool parseObject(StringMap& map) {
        skipSpace();
        if (!expect('{', "expected '{'")) return false;
        for (;;) {
            skipSpace();
            if (atEnd()) return fail("unterminated object");
            if (peek() == '}') break;
            std::string key, value;
            if (!parseToken(key, ":")) return false;
            skipSpace();
            if (!expect(':', "expected ':'")) return false;
            skipSpace();
            if (atEnd()) return fail("missing value");
            if (!parseToken(value, ",}")) return false;
            // A repeated key takes the later value. Pairs go in as they are read, so a false
            // result can leave earlier ones in the map.
            map.insert_or_assign(std::move(key), std::move(value));
            skipSpace();
            if (atEnd()) return fail("unterminated object");
            if (peek() == '}') break;
            if (peek() != ',') return fail("expected ',' or '}'");
            ++mPos;
            skipSpace();
            if (!atEnd() && peek() == '}') break;  // a trailing comma
        }
        // Each break above leaves the cursor on the brace.
        ++mPos;  // the closing brace
        skipSpace();
        if (!atEnd()) return fail("extra characters after the object");
        return true;
    }

private:
    std::string_view mText;
    ParseError* mError;
    size_t mPos = 0;
};

}  // namespace

bool parseFlatObjectToMap(std::string_view text, StringMap& map, ParseError* error) {
    map.clear();
    return Reader(text, error).parseObject(map);
}

void appendJsonEscaped(std::string& out, std::string_view text) {
    size_t plain = 0;  // start of the characters kept as they are, not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as
        // negative and be escaped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain run before the escape: for a"b, i is 1, a goes out, and plain becomes
        // 2 so b follows at the end.
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: {  // the other control characters
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
        }
        }
    }
    out.append(text, plain, text.size() - plain);
}

std::string mapToJsonStringObject(const StringMap& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ", ";
        first = false;
        out.push_back('"');
        appendJsonEscaped(out, key);
        out += "\": \"";
        appendJsonEscaped(out, value);
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

}  // namespace storage
