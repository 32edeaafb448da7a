// Metadata of one animation: keys compared byte for byte, numbers read locale-free.
#include "clip_meta.h"

#define JSMN_STATIC
#include <jsmn.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace canim {
namespace {

// Turns the JSON text of a clip's extras into ClipMarks fields. readClipMeta checks the nesting
// depth, runs jsmn once to count the tokens and once to store them, then wraps text and tokens in
// Json, whose lookups work on token indices. Token 0 is the top-level object, so member can use 0
// to mean that a key is absent. Json keeps only a view of the text, so the text must outlive it;
// readSpans and readContacts copy what they need into the marks.
constexpr float kDegToRad = 0.017453292f;
/// jsmn scans back over the open tokens at each closing bracket, so its cost grows with the
/// nesting depth; metadata is 5 levels deep, and text nested deeper than this is not read.
constexpr int kMaxDepth = 64;

// Counts open brackets in one pass before jsmn sees the text. Brackets inside strings do not
// count, so {"a":"[["} has depth 1. A depth of 64 passes and the 65th open bracket fails.
bool withinDepth(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

class Json {
public:
    Json(std::string_view text, std::vector<jsmntok_t>&& tokens)
        : mText(text), mTokens(std::move(tokens)) {}

    size_t size() const { return mTokens.size(); }
    bool is(size_t i, jsmntype_t type) const { return i < mTokens.size() && mTokens[i].type == type; }
    int children(size_t i) const { return mTokens[i].size; }
    // The slice of source text behind token i, which must be in range. jsmn leaves out a string's
    // quotes and does not decode escapes, so keys compare in their written form.
    std::string_view text(size_t i) const {
        const jsmntok_t& t = mTokens[i];
        return mText.substr(size_t(t.start), size_t(t.end - t.start));
    }

    /// The token after the whole value starting at token i (no recursion: nesting is unbounded).
    size_t skip(size_t i) const {
        // Counts the values still to pass: each token settles one, an object adds a key and a
        // value per member, an array adds its elements. In {"a":[1,2],"b":3}, skip(2) starts at
        // the array, passes tokens 3 and 4 and returns 5, the key b.
        uint64_t pending = 1;
        while (pending > 0 && i < mTokens.size()) {
            --pending;
            const jsmntok_t& t = mTokens[i++];
            if (t.type == JSMN_OBJECT) pending += 2 * uint64_t(t.size);
            if (t.type == JSMN_ARRAY) pending += uint64_t(t.size);
        }
        return i;
    }

    /// The value token of the first key equal to key in the object at token i; 0 when absent.
    size_t member(size_t object, std::string_view key) const {
        if (!is(object, JSMN_OBJECT)) return 0;
        // Keys and values alternate, so k sits on a key and k + 1 on its value; skipping the whole
        // value reaches the next key. Among duplicate keys the first wins.
        size_t k = object + 1;
        for (int n = 0; n < children(object) && k + 1 < mTokens.size(); ++n) {
            if (text(k) == key) return k + 1;
            k = skip(k + 1);
        }
        return 0;
    }

    /// The array element tokens of the array at token i.
    std::vector<size_t> elements(size_t array) const {
        std::vector<size_t> out;
        if (!is(array, JSMN_ARRAY)) return out;
        size_t e = array + 1;
        for (int n = 0; n < children(array) && e < mTokens.size(); ++n) {
            out.push_back(e);
            e = skip(e);
        }
        return out;
    }

    bool isNumber(size_t i) const {
        if (!is(i, JSMN_PRIMITIVE) || mTokens[i].end <= mTokens[i].start) return false;
        const char c = mText[size_t(mTokens[i].start)];
        return c != 't' && c != 'f' && c != 'n';
    }

    /// A number token's value; fallback for any other value, or text that is no finite number.
    float number(size_t i, float fallback) const {
        if (i == 0 || !isNumber(i)) return fallback;
        const std::string_view s = text(i);
        float v = 0.0f;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return r.ec == std::errc() && std::isfinite(v) ? v : 0.0f;
    }

    bool string(size_t i, std::string& out) const {
        if (i == 0 || !is(i, JSMN_STRING)) return false;
        out = std::string(text(i));
        return true;
    }

    /// An array of exactly n entries as numbers (other entries 0); false for any other shape.
    bool numbers(size_t i, size_t n, float* out) const {
        if (i == 0) return false;
        const std::vector<size_t> e = elements(i);
        // The length is checked before the first write, so out is untouched when this returns
        // false.
        if (!is(i, JSMN_ARRAY) || e.size() != n) return false;
        for (size_t k = 0; k < n; ++k) out[k] = number(e[k], 0.0f);
        return true;
    }

private:
    std::string_view mText;
    std::vector<jsmntok_t> mTokens;
};

int32_t truncateStep(float v) {
    // Negated comparisons make NaN fail too, and the cast below is undefined outside this range.
    // 2.9 gives 2, while 3e9 gives -1, the mark for no step.
    if (!(v > -2147483648.0f) || !(v < 2147483648.0f)) return -1;
    return int32_t(v);
}

std::vector<ClipMarkSpan> readSpans(const Json& js, size_t array, bool withStep) {
    std::vector<ClipMarkSpan> spans;
    for (size_t e : js.elements(array)) {
        // An entry that is not an object still adds a span with default values, so the spans keep
        // the count and order of the array.
        ClipMarkSpan s;
        if (js.is(e, JSMN_OBJECT)) {
            s.from = js.number(js.member(e, "from"), 0.0f);
            s.to = js.number(js.member(e, "to"), s.from);
            float still[2];
            if (js.numbers(js.member(e, "still"), 2, still)) {
                s.stillFrom = still[0];
                s.stillTo = still[1];
            }
            float at[3];
            if (js.numbers(js.member(e, "at"), 3, at)) s.at = float3(at[0], at[1], at[2]);
            const size_t step = js.member(e, "step");
            if (withStep && js.isNumber(step)) s.step = truncateStep(js.number(step, -1.0f));
        }
        spans.push_back(s);
    }
    return spans;
}

void readContacts(const Json& js, size_t c, ClipMarks& marks) {
    // Set before the shape is checked: a contacts value of any type marks the clip as authored,
    // and analyseContacts then skips detection even when there are no spans.
    marks.present = 1;
    if (!js.is(c, JSMN_OBJECT)) return;
    const size_t feet = js.member(c, "feet");
    if (js.is(feet, JSMN_OBJECT)) {
        js.string(js.member(feet, "l"), marks.footName[0]);
        js.string(js.member(feet, "r"), marks.footName[1]);
    }
    marks.feet[0] = readSpans(js, js.member(c, "l"), true);
    marks.feet[1] = readSpans(js, js.member(c, "r"), true);
    const size_t hands = js.member(c, "hands");
    if (js.is(hands, JSMN_OBJECT)) {
        js.string(js.member(hands, "l"), marks.handName[0]);
        js.string(js.member(hands, "r"), marks.handName[1]);
    }
    marks.hands[0] = readSpans(js, js.member(c, "hl"), false);
    marks.hands[1] = readSpans(js, js.member(c, "hr"), false);
    const size_t stairs = js.member(c, "stairs");
    if (js.is(stairs, JSMN_OBJECT)) {
        marks.hasStairs = 1;
        marks.riser = js.number(js.member(stairs, "riser"), 0.0f);
        marks.tread = js.number(js.member(stairs, "tread"), 0.0f);
        marks.base = js.number(js.member(stairs, "base"), 0.0f);
        std::string dir;
        // Only a string equal to down gives -1; other text or another type gives 1.
        marks.stairDir = js.string(js.member(stairs, "dir"), dir) && dir == "down" ? -1 : 1;
    }
}

}  // namespace

void readClipMeta(std::string_view extras, ClipMarks& marks) {
    if (extras.empty() || !withinDepth(extras)) return;
    jsmn_parser parser;
    jsmn_init(&parser);
    const int count = jsmn_parse(&parser, extras.data(), extras.size(), nullptr, 0);
    if (count <= 0) return;
    std::vector<jsmntok_t> tokens(static_cast<size_t>(count));
    // The counting pass moved the parser through the text, so it must be reset before the pass
    // that stores tokens.
    jsmn_init(&parser);
    if (jsmn_parse(&parser, extras.data(), extras.size(), tokens.data(), unsigned(count)) <= 0) {
        return;
    }
    const Json js(extras, std::move(tokens));
    if (!js.is(0, JSMN_OBJECT)) return;
    const size_t root = js.member(0, "vorpane");
    if (!js.is(root, JSMN_OBJECT)) return;

    const size_t heading = js.member(root, "heading");
    if (js.is(heading, JSMN_OBJECT)) {
        const float fps = js.number(js.member(heading, "fps"), 0.0f);
        const std::vector<size_t> deg = js.elements(js.member(heading, "deg"));
        // A heading needs a positive rate and at least two entries; otherwise the marks keep the
        // heading they had. Entries are converted from degrees, so 90 is stored as about 1.571.
        if (fps > 0.0f && deg.size() >= 2) {
            marks.headingFps = fps;
            marks.heading.clear();
            for (size_t e : deg) marks.heading.push_back(js.number(e, 0.0f) * kDegToRad);
        }
    }
    float velocity[2];
    if (js.numbers(js.member(root, "velocity"), 2, velocity)) {
        marks.hasVelocity = 1;
        marks.velocity[0] = velocity[0];
        marks.velocity[1] = velocity[1];
    }
    const size_t contacts = js.member(root, "contacts");
    if (contacts) readContacts(js, contacts, marks);
}

}  // namespace canim
