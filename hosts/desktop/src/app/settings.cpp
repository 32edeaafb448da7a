/*
 * Turns JSON settings text into a HostAppConfig without building a tree. Reader walks the text
 * once, keeps the dotted path of the value it is on and hands each string, number and boolean to
 * Store, which picks the field by that path. Values land as they are met, so a text that fails
 * halfway leaves the earlier ones in place, and a repeated key overwrites its field. A whole
 * settings file and a keyboard-only value share this machinery: the second merely starts at a
 * deeper path.
 */
#include "app/settings.h"

#include <core/utf8.h>

#include <canvas/css_color.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::string_view kKeyboardPath = "desktop.virtualKeyboard";
// The closing dot matters: it keeps the prefix from matching the bare key or a longer name that
// begins the same way.
constexpr std::string_view kLayoutsPrefix = "desktop.virtualKeyboard.layouts.";
constexpr std::string_view kStylePrefix = "desktop.virtualKeyboard.style.";
// Deeper nesting than any settings file needs is refused before it can exhaust the stack.
constexpr int kMaxDepth = 256;

// Converting a double outside int's range is undefined in C++, so the limits are tested first.
// 12.9 gives 12, -12.9 gives -12, 1e12 gives the largest int and NaN gives 0.
int truncateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Packs as 0xRRGGBBAA, red in the top byte. Each channel is rounded and then clamped: 0.5 becomes
// 127.5, rounds to 128 and is stored as 0x80; opaque red is 0xFF0000FF.
uint32_t packColor(const dadizaviz::Color& c) {
    auto channel = [](float v) -> uint32_t {
        long n = std::lround(static_cast<double>(v) * 255.0);
        return static_cast<uint32_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
    };
    return channel(c.r) << 24 | channel(c.g) << 16 | channel(c.b) << 8 | channel(c.a);
}

HostKeyboardSlot* slotNamed(HostAppConfig& c, std::string_view name) {
    if (name == "board") return &c.board;
    if (name == "key") return &c.key;
    if (name == "keyPressed") return &c.keyPressed;
    if (name == "keySpecial") return &c.keySpecial;
    return nullptr;
}

// Where the values of the file go. Each store* drops a value whose path or kind matches no field.
class Store {
public:
    explicit Store(HostAppConfig& config) : mC(config) {}

    // Scale and frame rate take either a word or a number; a word other than the expected one
    // leaves the field as it was. Elements of the layouts array arrive as "layouts.0", "layouts.1"
    // and are appended in reading order, the index itself being ignored.
    void string(const std::string& path, const std::string& v) {
        if (path == "name") mC.name = v;
        else if (path == "desktop.window.title") mC.title = v;
        else if (path == "desktop.window.scale") { if (v == "fit") mC.scaleFit = true; }
        else if (path == "desktop.frameRate") { if (v == "display") mC.frameRate = 0.0f; }
        else if (path == "desktop.virtualKeyboard.theme") mC.keyboardTheme = v;
        else if (path.starts_with(kLayoutsPrefix)) mC.keyboardLayouts.push_back(v);
        else if (std::string_view prop; HostKeyboardSlot* s = slotProperty(path, prop)) {
            dadizaviz::Color color;
            if (prop == "backgroundColor") {
                // The flag follows the latest text: a colour that does not parse clears it, even
                // if an earlier duplicate had set it.
                s->hasBackground = dadizaviz::parseCssColor(v.c_str(), color);
                if (s->hasBackground) s->background = packColor(color);
            } else if (prop == "color") {
                s->hasColor = dadizaviz::parseCssColor(v.c_str(), color);
                if (s->hasColor) s->color = packColor(color);
            } else if (prop == "fontFamily") {
                s->fontFamily = v;
            }
        }
    }

    // The two entries of maxRenderSize come from an array, hence the index as last path part. A
    // negative frame rate is stored as 0, the same value the word "display" gives.
    void number(const std::string& path, double v) {
        const float f = static_cast<float>(v);
        if (path == "desktop.window.width") mC.width = truncateToInt(v);
        else if (path == "desktop.window.height") mC.height = truncateToInt(v);
        else if (path == "desktop.window.minWidth") mC.minWidth = truncateToInt(v);
        else if (path == "desktop.window.minHeight") mC.minHeight = truncateToInt(v);
        else if (path == "desktop.window.scale") mC.scale = f;
        else if (path == "desktop.renderScale") mC.renderScale = f;
        else if (path == "desktop.maxRenderSize.0") mC.maxRenderWidth = truncateToInt(v);
        else if (path == "desktop.maxRenderSize.1") mC.maxRenderHeight = truncateToInt(v);
        else if (path == "desktop.frameRate") mC.frameRate = f < 0.0f ? 0.0f : f;
        else if (path == "desktop.virtualKeyboard.height") mC.keyboardHeight = f;
        else if (path == "desktop.virtualKeyboard.maxWidth") mC.keyboardMaxWidth = f;
        else if (std::string_view prop; HostKeyboardSlot* s = slotProperty(path, prop)) {
            if (prop == "borderRadius") s->borderRadius = f;
            else if (prop == "fontSize") s->fontSize = f;
            else if (prop == "padding") s->padding = f;
            else if (prop == "gap") s->gap = f;
        }
    }

    // Flags are kept as 0 or 1 in an int, which leaves room for -1 as "not set" in
    // keyboardEnabled. The keyboard can be switched by a bare boolean or by "enabled" inside its
    // object.
    void boolean(const std::string& path, bool v) {
        const int n = v ? 1 : 0;
        if (path == "desktop.window.resizable") mC.resizable = n;
        else if (path == "desktop.window.fullscreen") mC.fullscreen = n;
        else if (path == "desktop.mouseEmulateTouch") mC.mouseEmulateTouch = n;
        else if (path == "desktop.vsync") mC.vsync = n;
        else if (path == kKeyboardPath || path == "desktop.virtualKeyboard.enabled") mC.keyboardEnabled = n;
    }

    // Giving the keyboard an object is enough to turn it on. This runs before the object's members
    // are read, so "enabled": false inside still wins, and a value set earlier is not overridden.
    void objectStarts(const std::string& path) {
        if (path == kKeyboardPath && mC.keyboardEnabled == -1) mC.keyboardEnabled = 1;
    }

private:
    // "desktop.virtualKeyboard.style.<slot>.<property>": the slot, with prop set to the property.
    HostKeyboardSlot* slotProperty(std::string_view path, std::string_view& prop) {
        if (!path.starts_with(kStylePrefix)) return nullptr;
        path.remove_prefix(kStylePrefix.size());
        const size_t dot = path.find('.');
        if (dot == std::string_view::npos) return nullptr;
        // For "desktop.virtualKeyboard.style.key.fontSize" the slot is "key" and prop is
        // "fontSize". prop is a view into the caller's path, so it is valid only as long as that
        // string is unchanged.
        prop = path.substr(dot + 1);
        return prop.empty() ? nullptr : slotNamed(mC, path.substr(0, dot));
    }

    HostAppConfig& mC;
};

// A small recursive JSON reader that hands every value to the store with its dotted path.
// A false result stops the reading; a bad escape only marks the text as not parsed.
class Reader {
public:
    // Keeps a view and a reference, so both the text and the store must outlive the reader.
    Reader(std::string_view text, Store& store) : mText(text), mStore(store) {}

    /// Reads the one object of the text (anything after it is ignored) as the object at `path`.
    bool readDocument(const std::string& path) {
        // Skips a UTF-8 byte order mark, which would otherwise fail the test for the opening
        // brace.
        if (mText.size() >= 3 && mText.substr(0, 3) == "\xEF\xBB\xBF") mPos = 3;
        skipSpace();
        if (peek() != '{') return false;
        mPath = path;
        // A bad escape is reported only here, after the remaining values have been stored.
        return readObject(0) && !mBadEscape;
    }

private:
    // The end of the text reads as '\0', which matches no structural character, so callers fail
    // there without a bounds check of their own.
    char peek() const { return mPos < mText.size() ? mText[mPos] : '\0'; }
    bool atEnd() const { return mPos >= mText.size(); }

    void skipSpace() {
        while (!atEnd()) {
            char c = mText[mPos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++mPos;
        }
    }

    // The dotted path of the value being read lives in one buffer: a child's name is appended on the
    // way in and cut off on the way out, so memory stays within the longest path, never a copy per
    // level or per key.
    class Child {
    public:
        // The length is taken before the dot is added, so the destructor removes both dot and name
        // on every way out, early returns included. At the root no dot is added: the path is
        // "name", not ".name".
        Child(std::string& path, std::string_view name) : mPath(path), mLength(path.size()) {
            if (!mPath.empty()) mPath.push_back('.');
            mPath.append(name);
        }
        ~Child() { mPath.resize(mLength); }

    private:
        std::string& mPath;
        size_t mLength;
    };

    bool readObject(int depth) {
        // Objects and arrays share one depth count. The outermost object is 0, so 256 nested
        // levels are read and the next one is refused.
        if (depth >= kMaxDepth) return false;
        ++mPos;  // '{'
        mStore.objectStarts(mPath);
        skipSpace();
        if (peek() == '}') {
            ++mPos;
            return true;
        }
        for (;;) {
            skipSpace();
            // A comma leads back here, so a trailing one, as in {"a":1,}, fails for want of a
            // name.
            if (peek() != '"') return false;
            std::string name;
            if (!readString(name)) return false;
            skipSpace();
            if (peek() != ':') return false;
            ++mPos;
            // Scoped to one pass of the loop: the name is cut off again before the next member is
            // read.
            Child at(mPath, name);
            if (!readValue(depth + 1)) return false;
            skipSpace();
            if (peek() == ',') {
                ++mPos;
                continue;
            }
            if (peek() != '}') return false;
            ++mPos;
            return true;
        }
    }

    bool readArray(int depth) {
        if (depth >= kMaxDepth) return false;
        ++mPos;  // '['
        skipSpace();
        if (peek() == ']') {
            ++mPos;
            return true;
        }
        for (size_t index = 0;; ++index) {
            Child at(mPath, std::to_string(index));
            if (!readValue(depth + 1)) return false;
            skipSpace();
            if (peek() == ',') {
                ++mPos;
                continue;
            }
            if (peek() != ']') return false;
            ++mPos;
            return true;
        }
    }

    // Chooses by the first character; what is no object, array, string or literal is tried as a
    // number. null stores nothing, so the field keeps what it had.
    bool readValue(int depth) {
        skipSpace();
        const char c = peek();
        if (c == '{') return readObject(depth);
        if (c == '[') return readArray(depth);
        if (c == '"') {
            std::string s;
            if (!readString(s)) return false;
            mStore.string(mPath, s);
            return true;
        }
        if (literal("true")) {
            mStore.boolean(mPath, true);
            return true;
        }
        if (literal("false")) {
            mStore.boolean(mPath, false);
            return true;
        }
        if (literal("null")) return true;
        return readNumber(mPath);
    }

    // Compares only the word's own length: "truex" matches "true", and the caller then fails on
    // the leftover "x". mPos never passes the end of the text, which substr would answer by
    // throwing.
    bool literal(std::string_view word) {
        if (mText.substr(mPos, word.size()) != word) return false;
        mPos += word.size();
        return true;
    }

    bool readNumber(const std::string& path) {
        // strtod needs a terminated text: copy the run that can belong to a number.
        size_t end = mPos;
        while (end < mText.size()) {
            char ch = mText[end];
            if (ch == ',' || ch == '}' || ch == ']' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') break;
            ++end;
        }
        std::string run(mText.substr(mPos, end - mPos));
        char* stop = nullptr;
        double v = strtod(run.c_str(), &stop);
        // strtod may stop before the run ends: "12px" stores 12, and the caller then stops at
        // "px".
        const size_t used = static_cast<size_t>(stop - run.c_str());
        // Nothing numeric here: the field is set to 0 and reading ends.
        if (used == 0) {
            mStore.number(path, 0.0);
            return false;
        }
        mPos += used;
        mStore.number(path, v);
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hexadecimal digits at mPos; -1 (nothing consumed) when they are not there.
    int readHex4() {
        if (mText.size() - mPos < 4) return -1;
        int v = 0;
        for (size_t i = 0; i < 4; ++i) {
            int d = hexDigit(mText[mPos + i]);
            if (d < 0) return -1;
            // "00e9" builds up as 0, 0, 14, then 14 * 16 + 9 = 233.
            v = v * 16 + d;
        }
        mPos += 4;
        return v;
    }


    // Appends the decoded text to out. Bytes other than escapes are copied as they are, so UTF-8
    // passes through unchanged.
    bool readString(std::string& out) {
        ++mPos;  // '"'
        while (!atEnd()) {
            char c = mText[mPos++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) break;
            char e = mText[mPos++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '/': out.push_back('/'); break;
                case '\\': out.push_back('\\'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    int cp = readHex4();
                    if (cp < 0) {
                        mBadEscape = true;
                        break;
                    }
                    uint32_t code = static_cast<uint32_t>(cp);
                    // Characters above U+FFFF are written as two escapes, a high and a low
                    // surrogate. For D83D and DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    if (code >= 0xD800 && code <= 0xDBFF && mText.substr(mPos, 2) == "\\u") {
                        size_t save = mPos;
                        mPos += 2;
                        int low = readHex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                        } else {
                            // The second escape is no low surrogate, so it is given back and read
                            // on its own in the next pass.
                            mPos = save;
                        }
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    // An unknown escape keeps its letter without the backslash, and reading goes
                    // on although the result will be false.
                    mBadEscape = true;
                    out.push_back(e);
                    break;
            }
        }
        return false;  // no closing quote
    }

    std::string_view mText;
    size_t mPos = 0;
    bool mBadEscape = false;
    Store& mStore;
    std::string mPath;
};

// Clears the keyboard fields only, leaving window and render settings alone. The -1 lets
// objectStarts turn the keyboard on again.
void resetKeyboard(HostAppConfig& c) {
    c.keyboardEnabled = -1;
    c.keyboardLayouts.clear();
    c.keyboardHeight = 0.0f;
    c.keyboardMaxWidth = 0.0f;
    c.keyboardTheme.clear();
    c.board = c.key = c.keyPressed = c.keySpecial = HostKeyboardSlot{};
}

}  // namespace

// When ok is false the result may still hold values read before the failure.
HostAppConfig parseHostAppConfig(std::string_view text) {
    HostAppConfig config;
    Store store(config);
    config.ok = Reader(text, store).readDocument("");
    return config;
}

// A switch word changes only keyboardEnabled and keeps the layouts and style already set; an
// object replaces all keyboard settings. Only leading blanks are dropped, so "on" followed by a
// space is refused. False leaves config untouched unless the text began with '{', since the reset
// comes before parsing.
bool applyVirtualKeyboardEnv(std::string_view text, HostAppConfig& config) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r')) {
        text.remove_prefix(1);
    }
    if (text == "1" || text == "true" || text == "on") {
        config.keyboardEnabled = 1;
        return true;
    }
    if (text == "0" || text == "false" || text == "off") {
        config.keyboardEnabled = 0;
        return true;
    }
    if (text.empty() || text.front() != '{') return false;
    resetKeyboard(config);
    Store store(config);
    // Starting at the keyboard's path makes {"height":200} arrive as
    // "desktop.virtualKeyboard.height", just as it would from a settings file.
    return Reader(text, store).readDocument(std::string(kKeyboardPath));
}
