// Finds the raw text of `extras` and extension values: the DOM parser decodes values and keeps
// no source positions, but readers compare `extras` keys byte for byte, so they get the text.
#include <core/utf8.h>

#include <cstring>

#include "internal.h"

namespace gltf {
namespace {

// A single forward scan that keeps mPath in step with the nesting and stores the text of selected
// members. value() chooses by the first character, and object() and array() call it again for
// their contents, so recursion goes as deep as the document nests. Each leaves mPos just past what
// it read, which lets object() cut out a member's text from two positions.
class Walker {
public:
    Walker(std::string_view json, RawSpans& spans) : mJson(json), mSpans(spans) {}

    void run() {
        skipSpace();
        if (mPos < mJson.size()) value();
    }

private:
    void skipSpace() {
        while (mPos < mJson.size() &&
               (mJson[mPos] == ' ' || mJson[mPos] == '\t' || mJson[mPos] == '\n' ||
                mJson[mPos] == '\r')) {
            ++mPos;
        }
    }

    // Reads a string starting at the opening quote; returns its raw content.
    std::string_view rawString() {
        // mPos must be on the opening quote. The loop steps over an escape as two characters, so
        // an escaped quote doesn't end the string.
        const size_t start = ++mPos;
        const char* text = mJson.data();
        const size_t size = mJson.size();
        while (mPos < size && text[mPos] != '"') mPos += text[mPos] == '\\' ? 2 : 1;
        // A backslash as the last character carries mPos one past the end, hence the clamp.
        const size_t end = mPos < mJson.size() ? mPos : mJson.size();
        ++mPos;
        return mJson.substr(start, end - start);
    }

    // Missing digits end the loop, and a character that is not a hex digit counts as 0. The digits
    // 00e9 give 0xE9.
    static unsigned hex4(std::string_view s, size_t i) {
        unsigned v = 0;
        for (size_t k = i; k < i + 4 && k < s.size(); ++k) {
            const char c = s[k];
            v = v * 16 + (c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : 0);
        }
        return v;
    }

    static std::string decodeKey(std::string_view raw) {
        if (raw.find('\\') == std::string_view::npos) return std::string(raw);
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 >= raw.size()) {
                out += raw[i];
                continue;
            }
            const char e = raw[++i];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned cp = hex4(raw, i + 1);
                    i += 4;
                    // i is now on the last hex digit, so a second escape would fill i + 1 to i +
                    // 6. A high and a low surrogate join into one code point: D83D and DE00 give
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < raw.size() &&
                        raw[i + 1] == '\\' && raw[i + 2] == 'u') {
                        const unsigned lo = hex4(raw, i + 3);
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                            i += 6;
                        }
                    }
                    appendUtf8(out, cp);
                    break;
                }
                // An escaped quote, backslash or slash stands for itself.
                default: out += e; break;
            }
        }
        return out;
    }

    // Skips one value, recording the spans its members ask for.
    void value() {
        skipSpace();
        if (mPos >= mJson.size()) return;
        const char c = mJson[mPos];
        if (c == '{') {
            object();
        } else if (c == '[') {
            array();
        } else if (c == '"') {
            rawString();
        } else {
            // Numbers, true, false and null end at the delimiter, which is not consumed, so their
            // span holds no trailing comma or space.
            while (mPos < mJson.size() && mJson[mPos] != ',' && mJson[mPos] != '}' &&
                   mJson[mPos] != ']' && mJson[mPos] != ' ' && mJson[mPos] != '\n' &&
                   mJson[mPos] != '\r' && mJson[mPos] != '\t') {
                ++mPos;
            }
        }
    }

    void object() {
        // True when this object is the value of an extensions key. Copied now because the loop
        // changes mInExtensions for each member.
        const bool inExtensions = mInExtensions;
        ++mPos;
        while (true) {
            skipSpace();
            if (mPos >= mJson.size()) return;
            if (mJson[mPos] == '}') {
                ++mPos;
                return;
            }
            if (mJson[mPos] == ',') {
                ++mPos;
                continue;
            }
            const std::string key = decodeKey(rawString());
            skipSpace();
            if (mPos < mJson.size() && mJson[mPos] == ':') ++mPos;
            skipSpace();
            const size_t mark = mPath.size();
            mPath += '/';
            mPath += key;
            // Recorded are extras, extensions and the direct members of an extensions object. In
            // {"extensions":{"A":{"x":1}}} that means /extensions and /extensions/A but not x,
            // because the flag is off again inside A.
            const bool record = inExtensions || key == "extras" || key == "extensions";
            mInExtensions = key == "extensions";
            const size_t start = mPos;
            value();
            if (record) mSpans.emplace(mPath, mJson.substr(start, mPos - start));
            mInExtensions = inExtensions;
            mPath.resize(mark);
        }
    }

    void array() {
        // An array of numbers only (a matrix, min/max, weights) ends at the next ']' when no
        // string, array or object comes before it.
        size_t first = mPos + 1;
        while (first < mJson.size() && (mJson[first] == ' ' || mJson[first] == '\n' ||
                                        mJson[first] == '\r' || mJson[first] == '\t')) {
            ++first;
        }
        if (first < mJson.size() && (mJson[first] == '-' || (mJson[first] >= '0' && mJson[first] <= '9'))) {
            // A leading number is not enough: in [1,{"extras":2}] the search meets the brace
            // first, and the full walk below runs.
            const size_t end = mJson.find_first_of("]\"[{", first);
            if (end != std::string_view::npos && mJson[end] == ']') {
                mPos = end + 1;
                return;
            }
        }
        const bool inExtensions = mInExtensions;
        // Array elements are not extension entries, so an array directly under extensions must not
        // pass the flag on to the objects inside it.
        mInExtensions = false;
        ++mPos;
        size_t index = 0;
        while (true) {
            skipSpace();
            if (mPos >= mJson.size()) break;
            if (mJson[mPos] == ']') {
                ++mPos;
                break;
            }
            if (mJson[mPos] == ',') {
                ++mPos;
                continue;
            }
            const char c = mJson[mPos];
            // Only containers can hold recorded members, so scalars are spared the cost of an
            // index segment.
            if (c == '{' || c == '[') {
                const size_t mark = mPath.size();
                mPath += '/';
                mPath += std::to_string(index);
                value();
                mPath.resize(mark);
            } else {
                value();
            }
            // Counts scalars too, to match the indices that Parser puts on its path.
            ++index;
        }
        mInExtensions = inExtensions;
    }

    std::string_view mJson;
    RawSpans& mSpans;
    std::string mPath;
    size_t mPos = 0;
    bool mInExtensions = false;
};

}  // namespace

void collectRawSpans(std::string_view json, RawSpans& spans) {
    // Most assets carry neither; skip the walk then.
    auto contains = [json](std::string_view what) {
        return memmem(json.data(), json.size(), what.data(), what.size()) != nullptr;
    };
    if (!contains("\"extras\"") && !contains("\"extensions\"") && !contains("\\")) return;
    Walker(json, spans).run();
}

// Turns /nodes/3/mesh into nodes[3].mesh. The pointer must be empty or start with a slash, because
// the character before each segment is dropped unread; an empty pointer gives an empty string.
std::string pointerToField(std::string_view pointer) {
    std::string out;
    size_t i = 0;
    while (i < pointer.size()) {
        size_t next = pointer.find('/', i + 1);
        if (next == std::string_view::npos) next = pointer.size();
        const std::string_view seg = pointer.substr(i + 1, next - i - 1);
        // Judged by digits alone, so an object key such as 12 is also shown as [12].
        const bool isIndex = !seg.empty() && seg.find_first_not_of("0123456789") == std::string_view::npos;
        if (isIndex) {
            out += '[';
            out += seg;
            out += ']';
        } else {
            if (!out.empty()) out += '.';
            out += seg;
        }
        i = next;
    }
    return out;
}

}  // namespace gltf
