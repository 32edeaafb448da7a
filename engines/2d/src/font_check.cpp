/*
 * Validates the layout of a TrueType file held in memory, then answers glyph outline, character
 * map and kerning questions from it through bounded big-endian reads. checkFont runs first: it
 * fills a FontTables with table offsets and lengths, and the other entry points take that struct
 * together with the same bytes. No state is kept between calls. A read out of range yields 0 and
 * leaves its view failed, so the code often makes several reads and tests ok() once, before it
 * trusts the values. The lookups turn a failure into glyph 0 or a kerning of 0, while the checks
 * turn it into false.
 */
#include "font_check.h"

#include <algorithm>
#include <cstring>

namespace c2d {
namespace {

/// Big-endian reads at offsets of a bounded range; the first read outside it fails the view for
/// good and every read returns 0 from then on.
class BeView {
public:
    BeView(const uint8_t* data, size_t size, uint64_t offset, uint64_t length)
        : mReader(core::ByteReader(data, size).sub(offset, length)) {}
    explicit BeView(core::ByteReader reader) : mReader(reader) {}

    // A 0 from a read may be real data or a failure, and only this tells the two apart, so test it
    // before a result is used.
    bool ok() const { return mReader.ok(); }
    uint64_t size() const { return mReader.size(); }
    uint8_t u8(uint64_t off) {
        uint8_t v = 0;
        // Each read seeks first, so reads may come in any order and none depends on where the last
        // one stopped.
        return mReader.seek(off) && mReader.u8(v) ? v : 0;
    }
    uint16_t u16(uint64_t off) {
        uint16_t v = 0;
        // The swap turns the reader's value into the font's byte order: bytes 01 02 come out as
        // 0x0102.
        return mReader.seek(off) && mReader.u16(v) ? __builtin_bswap16(v) : 0;
    }
    int16_t s16(uint64_t off) { return int16_t(u16(off)); }
    uint32_t u32(uint64_t off) {
        uint32_t v = 0;
        return mReader.seek(off) && mReader.u32(v) ? __builtin_bswap32(v) : 0;
    }
    /// A view of [off, off + length) of this one.
    BeView sub(uint64_t off, uint64_t length) const { return BeView(mReader.sub(off, length)); }
    /// A view from off to the end.
    BeView from(uint64_t off) const { return off <= size() ? sub(off, size() - off) : sub(size() + 1, 0); }

private:
    core::ByteReader mReader;
};

// Compares four raw bytes with no bounds test, so the caller must already know that p has four
// bytes left.
bool tagIs(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

/// The font bytes of one glyph: [start, end) within glyf, or false when loca says otherwise.
bool glyphRange(const uint8_t* data, size_t size, const FontTables& t, uint32_t glyph, uint64_t& start, uint64_t& end) {
    // Must come first: glyph n reads loca entries n and n + 1, and the table is only known to hold
    // numGlyphs + 1 of them.
    if (glyph >= t.numGlyphs) return false;
    BeView loca(data, size, t.loca, t.locaLength);
    if (t.indexToLocFormat == 0) {
        // The short format stores offsets halved, so an entry of 50 means byte 100 of glyf.
        start = uint64_t(loca.u16(uint64_t(glyph) * 2)) * 2;
        end = uint64_t(loca.u16(uint64_t(glyph) * 2 + 2)) * 2;
    } else {
        start = loca.u32(uint64_t(glyph) * 4);
        end = loca.u32(uint64_t(glyph) * 4 + 4);
    }
    // Equal start and end pass, as that is how a glyph without an outline is stored.
    return loca.ok() && start <= end && end <= t.glyfLength;
}

// Recurses through composites under two limits. depth stops a glyph that contains itself, directly
// or through others, and budget, shared by reference over the whole tree, stops shallow glyphs
// that fan out into huge numbers of components. With a budget of 256 the 257th visit fails.
bool checkGlyphAt(const uint8_t* data, size_t size, const FontTables& t, uint32_t glyph, int depth, int& budget) {
    if (depth > 8 || --budget < 0) return false;
    uint64_t start, end;
    if (!glyphRange(data, size, t, glyph, start, end)) return false;
    if (start == end) return true;  // no outline
    // Ten bytes are the contour count and the bounding box, which come before any outline data.
    if (end - start < 10) return false;
    BeView g(data, size, t.glyf + start, end - start);
    const int16_t contours = g.s16(0);
    if (contours > 0) {
        const uint64_t ends = 10;
        // The last contour's end is the index of the last point, so the count is one more:
        // contours ending at 3 and 7 make 8 points.
        const uint32_t points = uint32_t(g.u16(ends + 2 * uint64_t(contours - 1))) + 1;
        const uint64_t instructions = g.u16(ends + 2 * uint64_t(contours));
        // Flags start after the contour ends, the two-byte instruction length and the
        // instructions. Two contours and 5 instruction bytes give 10 + 4 + 2 + 5 = 21.
        uint64_t at = ends + 2 * uint64_t(contours) + 2 + instructions;
        uint64_t xBytes = 0, yBytes = 0;
        // Walks the flags only to add up how many coordinate bytes they call for. Testing ok() in
        // the loop ends it at the first flag past the glyph instead of running on over zeros.
        for (uint32_t i = 0; i < points && g.ok();) {
            const uint8_t flags = g.u8(at++);
            uint32_t repeat = 1;
            if (flags & 8) repeat += g.u8(at++);
            // A run may claim more points than remain; the surplus must not count towards the
            // coordinate bytes.
            repeat = std::min(repeat, points - i);
            // A coordinate takes one byte when its short bit is set, none when it repeats the
            // previous value, else two. Flag 10 followed by a repeat byte of 4 covers 5 points:
            // bit 2 gives 5 x bytes, and neither y bit is set, so 10 y bytes.
            xBytes += uint64_t(repeat) * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
            yBytes += uint64_t(repeat) * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
            i += repeat;
        }
        // The x bytes and then the y bytes follow the last flag, so comparing their sum with the
        // glyph's size covers them without reading any.
        return g.ok() && at + xBytes + yBytes <= g.size();
    }
    if (contours == 0) return g.ok();
    // A composite: each component placed by x, y offsets (point matching is refused: the
    // rasteriser does not support it) and an optional scale or matrix.
    uint64_t at = 10;
    for (bool more = true; more;) {
        const uint16_t flags = g.u16(at);
        const uint16_t component = g.u16(at + 2);
        // The failed-view test belongs here, before the zeros of a failed read could pass for a
        // component. Indices from 0x8000 up would turn negative as signed 16-bit numbers.
        if (!g.ok() || !(flags & 2) || component >= 0x8000 || component >= t.numGlyphs) return false;
        // Steps over flags and index (4 bytes), the two offsets as words or bytes, then one, two
        // or four 2-byte scale values. Flags 35 (1 + 2 + 32) move at from 10 to 18 and announce
        // another component.
        at += 4 + ((flags & 1) ? 4 : 2);
        if (flags & 8) at += 2;
        else if (flags & 64) at += 4;
        else if (flags & 128) at += 8;
        if (at > g.size()) return false;
        more = flags & 32;
        if (!checkGlyphAt(data, size, t, component, depth + 1, budget)) return false;
    }
    return true;
}

}  // namespace

// Each check relies on the ones before it, so their order matters. out is reset at once and filled
// along the way, which means it may be half filled after a false return and is only fit for use
// after true. why is written only on failure.
bool checkFont(const uint8_t* data, size_t size, FontTables& out, std::string& why) {
    out = FontTables{};
    BeView file(data, size, 0, size);
    if (!data || size < 12) return (why = "shorter than a font header"), false;
    uint64_t start = 0;
    if (tagIs(data, "ttcf")) {
        const uint32_t version = file.u32(4);
        if ((version != 0x00010000 && version != 0x00020000) || file.u32(8) < 1)
            return (why = "a collection without fonts"), false;
        // In a collection only the first font is used. Its table offsets still count from the
        // start of the file, so records below are read relative to start but the offsets in them
        // are not.
        start = file.u32(12);
        if (!file.ok() || start + 12 > size) return (why = "a collection whose first font lies past its end"), false;
    }
    const uint8_t* tag = data + start;
    // Refused because checkGlyph understands glyf outlines only.
    if (tagIs(tag, "OTTO")) return (why = "CFF outlines"), false;
    const bool known = (tag[0] == '1' && tag[1] == 0 && tag[2] == 0 && tag[3] == 0) || tagIs(tag, "typ1") ||
                       (tag[0] == 0 && tag[1] == 1 && tag[2] == 0 && tag[3] == 0) || tagIs(tag, "true");
    if (!known) return (why = "no font signature"), false;
    out.fontStart = uint32_t(start);
    const uint16_t numTables = file.u16(start + 4);
    // Twelve header bytes plus 16 per record: 10 tables need 172 bytes from start. The raw tag
    // comparison in the loop below depends on this check.
    if (!file.ok() || start + 12 + uint64_t(numTables) * 16 > size)
        return (why = "a table directory past the end"), false;
    struct Found {
        const char* tag;
        uint64_t offset = 0, length = 0;
        bool present = false;
    };
    // The structured binding further down names these entries by position, so both lists must keep
    // the same order.
    Found tables[] = {{"cmap"}, {"head"}, {"hhea"}, {"hmtx"}, {"maxp"}, {"loca"}, {"glyf"}, {"kern"}, {"GPOS"}};
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint64_t record = start + 12 + uint64_t(i) * 16;
        const uint64_t offset = file.u32(record + 8), length = file.u32(record + 12);
        // Both values come from 32-bit fields and are added in 64 bits, so the sum cannot wrap.
        // Every record has to pass, even for tables not used here.
        if (offset + length > size) return (why = "a table past the end of the file"), false;
        for (Found& f : tables) {
            // The first record of a tag is the one stb_truetype uses.
            if (!f.present && tagIs(data + record, f.tag)) f = Found{f.tag, offset, length, true};
        }
    }
    auto& [cmap, head, hhea, hmtx, maxp, loca, glyf, kern, gpos] = tables;
    // kern and GPOS are left out as they are optional.
    for (const Found& f : {cmap, head, hhea, hmtx, maxp, loca, glyf})
        if (!f.present) return (why = std::string("no ") + f.tag + " table"), false;
    BeView h(data, size, head.offset, head.length), hh(data, size, hhea.offset, hhea.length),
        mp(data, size, maxp.offset, maxp.length);
    const uint16_t unitsPerEm = h.u16(18);
    out.indexToLocFormat = h.s16(50);
    out.numHMetrics = hh.u16(34);
    out.numGlyphs = mp.u16(4);
    // One test covers all the reads above; they need at least 52 bytes of head, 36 of hhea and 6
    // of maxp.
    if (!h.ok() || !hh.ok() || !mp.ok()) return (why = "a short head, hhea or maxp table"), false;
    // unitsPerEm is what the em scale is divided by later, so a 0 must not get through.
    if (unitsPerEm < 16 || out.indexToLocFormat < 0 || out.indexToLocFormat > 1)
        return (why = "a head table out of range"), false;
    if (out.numGlyphs < 1 || out.numHMetrics < 1) return (why = "no glyphs or no metrics"), false;
    // Long metrics take 4 bytes each, and glyphs beyond them have only a 2-byte bearing. With 100
    // glyphs and 40 long metrics that is 160 + 120 = 280 bytes.
    const uint64_t longMetrics = std::min(out.numHMetrics, out.numGlyphs);
    const uint64_t shortMetrics = out.numGlyphs > out.numHMetrics ? out.numGlyphs - out.numHMetrics : 0;
    if (hmtx.length < 4 * longMetrics + 2 * shortMetrics) return (why = "a short hmtx table"), false;
    // One entry more than there are glyphs, since the last glyph's end is stored too: 100 glyphs
    // need 202 bytes in the short format.
    if (loca.length < (uint64_t(out.numGlyphs) + 1) * (out.indexToLocFormat == 0 ? 2 : 4))
        return (why = "a short loca table"), false;
    out.loca = loca.offset;
    out.locaLength = loca.length;
    out.glyf = glyf.offset;
    out.glyfLength = glyf.length;
    // The character map: its encoding records, and the subtable stb_truetype picks (the last
    // Unicode one), whose header must lie inside the table.
    BeView cm(data, size, cmap.offset, cmap.length);
    const uint16_t maps = cm.u16(2);
    if (!cm.ok() || 4 + uint64_t(maps) * 8 > cmap.length) return (why = "a short cmap table"), false;
    uint64_t chosen = 0;
    for (uint32_t i = 0; i < maps; ++i) {
        const uint64_t record = 4 + uint64_t(i) * 8;
        const uint16_t platform = cm.u16(record), encoding = cm.u16(record + 2);
        // Each match overwrites the one before, which is what makes the last one win.
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) chosen = cm.u32(record + 4);
    }
    // Zero means that no record matched. The 4 bytes cover just the subtable's format and the
    // field after it; glyphIndexOf bounds its later reads itself.
    if (chosen == 0 || chosen + 4 > cmap.length) return (why = "no usable character map"), false;
    out.cmap = cmap.offset;
    out.cmapLength = cmap.length;
    out.cmapSubtable = chosen;
    // An absent table keeps its length of 0, which kernAdvanceOf takes as "not there".
    if (kern.present) {
        out.kern = kern.offset;
        out.kernLength = kern.length;
    }
    if (gpos.present) {
        out.gpos = gpos.offset;
        out.gposLength = gpos.length;
    }
    return true;
}

bool checkGlyph(const uint8_t* data, size_t size, const FontTables& t, uint32_t glyph) {
    int budget = 256;  // components visited in all
    return checkGlyphAt(data, size, t, glyph, 0, budget);
}

// Every format ends in the same final test, so a truncated subtable, an unknown format or an index
// outside the font all give glyph 0.
uint32_t glyphIndexOf(const uint8_t* data, size_t size, const FontTables& t, uint32_t cp) {
    BeView m = BeView(data, size, t.cmap, t.cmapLength).from(t.cmapSubtable);
    const uint16_t format = m.u16(0);
    uint32_t glyph = 0;
    if (format == 0) {
        const uint16_t bytes = m.u16(2);
        // The stored length includes the 6-byte header: a length of 262 covers code points 0 to
        // 255.
        if (cp + 6 < bytes) glyph = m.u8(6 + cp);
    } else if (format == 6) {
        const uint32_t first = m.u16(6), count = m.u16(8);
        // With first 32 and count 95, code point 65 reads the word at 10 + 33 * 2 = 76.
        if (cp >= first && cp < first + count) glyph = m.u16(10 + uint64_t(cp - first) * 2);
    } else if (format == 4) {
        // This format holds 16-bit codes only.
        if (cp > 0xFFFF) return 0;
        const uint32_t segments = m.u16(6) / 2;
        // The segment whose end is the first at or above the code point (ends ascend).
        uint32_t lo = 0, hi = segments;
        while (lo < hi && m.ok()) {
            const uint32_t mid = (lo + hi) / 2;
            if (m.u16(14 + 2 * uint64_t(mid)) < cp) lo = mid + 1;
            else hi = mid;
        }
        if (lo >= segments) return 0;
        const uint64_t item = lo;
        // The extra 2 skips a padding word between the end codes and the start codes. Deltas and
        // range offsets follow as further arrays of one word per segment.
        const uint16_t startCode = m.u16(14 + uint64_t(segments) * 2 + 2 + 2 * item);
        const uint16_t endCode = m.u16(14 + 2 * item);
        // The search looked at end codes only, so a code point in the gap before this segment is
        // caught here.
        if (cp < startCode || cp > endCode) return 0;
        const uint64_t rangeAt = 14 + uint64_t(segments) * 6 + 2 + 2 * item;
        const uint16_t rangeOffset = m.u16(rangeAt);
        // The delta is added modulo 65536, which lets it act as a negative number: 65 + 65507
        // wraps to 36.
        if (rangeOffset == 0) glyph = uint16_t(cp + uint32_t(m.u16(14 + uint64_t(segments) * 4 + 2 + 2 * item)));
        else glyph = m.u16(rangeAt + rangeOffset + uint64_t(cp - startCode) * 2);
    } else if (format == 12 || format == 13) {
        const uint32_t groups = m.u32(12);
        uint32_t lo = 0, hi = groups;
        while (lo < hi && m.ok()) {
            // The group count is a full 32-bit value, so lo + hi could overflow; this form cannot.
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint64_t g = 16 + uint64_t(mid) * 12;
            const uint32_t first = m.u32(g), last = m.u32(g + 4);
            if (cp < first) hi = mid;
            else if (cp > last) lo = mid + 1;
            else {
                const uint32_t base = m.u32(g + 8);
                // Format 12 numbers glyphs on through the group, format 13 gives the whole group
                // one glyph. For a group from 100 with base 500, code point 104 maps to 504 or to
                // 500.
                glyph = format == 12 ? base + (cp - first) : base;
                break;
            }
        }
    }
    return m.ok() && glyph < t.numGlyphs ? glyph : 0;
}

namespace {

// Binary search for the glyph's position in a coverage table, or -1 when it is not listed. Format
// 1 lists single glyphs and the position is the index; format 2 lists ranges, each with the index
// of its first glyph, so glyph 23 in a range from 20 that starts at index 5 gives 8.
int32_t coverageIndex(BeView c, uint32_t glyph) {
    const uint16_t format = c.u16(0), count = c.u16(2);
    int32_t l = 0, r = int32_t(count) - 1;
    while (l <= r && c.ok()) {
        const int32_t m = (l + r) >> 1;
        if (format == 1) {
            const uint16_t id = c.u16(4 + 2 * uint64_t(m));
            if (glyph < id) r = m - 1;
            else if (glyph > id) l = m + 1;
            else return m;
        } else if (format == 2) {
            const uint64_t rec = 4 + 6 * uint64_t(m);
            const uint16_t first = c.u16(rec), last = c.u16(rec + 2);
            if (glyph < first) r = m - 1;
            else if (glyph > last) l = m + 1;
            else return c.ok() ? int32_t(c.u16(rec + 4)) + int32_t(glyph - first) : -1;
        } else {
            return -1;
        }
    }
    return -1;
}

// A glyph that no entry lists belongs to class 0, which is a real class with its own row and
// column in the pair matrix. Only an unreadable table or an unknown format gives -1, so callers
// must not treat the two alike.
int32_t glyphClass(BeView c, uint32_t glyph) {
    const uint16_t format = c.u16(0);
    if (format == 1) {
        const uint32_t first = c.u16(2), count = c.u16(4);
        if (glyph >= first && glyph < first + count) return c.ok() ? c.u16(6 + 2 * uint64_t(glyph - first)) : -1;
        return c.ok() ? 0 : -1;
    }
    if (format == 2) {
        int32_t l = 0, r = int32_t(c.u16(2)) - 1;
        while (l <= r && c.ok()) {
            const int32_t m = (l + r) >> 1;
            const uint64_t rec = 4 + 6 * uint64_t(m);
            const uint16_t first = c.u16(rec), last = c.u16(rec + 2);
            if (glyph < first) r = m - 1;
            else if (glyph > last) l = m + 1;
            else return c.ok() ? c.u16(rec + 4) : -1;
        }
        return c.ok() ? 0 : -1;
    }
    return -1;
}

// Walks lookup list, lookups and subtables, each offset counting from the structure that holds it.
// The first readable subtable that covers g1 settles the answer: if it has no entry for g2 the
// result is 0, and later subtables are not tried.
int32_t gposAdvance(BeView g, uint32_t g1, uint32_t g2) {
    if (g.u16(0) != 1 || g.u16(2) != 0) return 0;
    BeView list = g.from(g.u16(8));
    const uint16_t lookups = list.u16(0);
    for (uint32_t i = 0; i < lookups && list.ok(); ++i) {
        BeView lookup = list.from(list.u16(2 + 2 * uint64_t(i)));
        if (lookup.u16(0) != 2) continue;
        const uint16_t subtables = lookup.u16(4);
        for (uint32_t s = 0; s < subtables && lookup.ok(); ++s) {
            BeView table = lookup.from(lookup.u16(6 + 2 * uint64_t(s)));
            const uint16_t posFormat = table.u16(0);
            const int32_t cover = coverageIndex(table.from(table.u16(2)), g1);
            if (cover < 0 || !table.ok()) continue;
            if (posFormat != 1 && posFormat != 2) return 0;
            // Accepts only an x advance for the first glyph and nothing for the second. That fixes
            // the record sizes used below: 4 bytes per pair, 2 per class cell.
            if (table.u16(4) != 4 || table.u16(6) != 0) return 0;
            if (posFormat == 1) {
                if (cover >= table.u16(8)) return 0;
                BeView pairs = table.from(table.u16(10 + 2 * uint64_t(cover)));
                int32_t l = 0, r = int32_t(pairs.u16(0)) - 1;
                while (l <= r && pairs.ok()) {
                    const int32_t m = (l + r) >> 1;
                    const uint16_t second = pairs.u16(2 + 4 * uint64_t(m));
                    if (g2 < second) r = m - 1;
                    else if (g2 > second) l = m + 1;
                    else return pairs.ok() ? pairs.s16(4 + 4 * uint64_t(m)) : 0;
                }
                return 0;
            }
            if (posFormat == 2) {
                const int32_t c1 = glyphClass(table.from(table.u16(8)), g1);
                const int32_t c2 = glyphClass(table.from(table.u16(10)), g2);
                const int32_t count1 = table.u16(12), count2 = table.u16(14);
                if (c1 < 0 || c1 >= count1 || c2 < 0 || c2 >= count2) return 0;
                // The matrix is stored row by row, one row per first class. Classes 2 and 3 with
                // 10 second classes give cell 23, at byte 16 + 46 = 62.
                const int16_t v = table.s16(16 + 2 * (uint64_t(c1) * uint64_t(count2) + uint64_t(c2)));
                return table.ok() ? v : 0;
            }
        }
    }
    return 0;
}

int32_t kernTableAdvance(BeView k, uint32_t g1, uint32_t g2) {
    // Requires at least one subtable and looks only at the first, whose coverage word must be
    // exactly 1.
    if (k.u16(2) < 1 || k.u16(8) != 1) return 0;
    // Pairs are sorted by left then right glyph, so both are joined into one 32-bit key: 36 and 57
    // make 36 * 65536 + 57 = 2359353. This needs indices that fit 16 bits, as those below
    // numGlyphs do.
    const uint32_t needle = (g1 << 16) | g2;
    int32_t l = 0, r = int32_t(k.u16(10)) - 1;
    while (l <= r && k.ok()) {
        const int32_t m = (l + r) >> 1;
        // Records are 6 bytes from offset 18: the 4-byte key, then the signed value that is read
        // at 22.
        const uint32_t straw = k.u32(18 + 6 * uint64_t(m));
        if (needle < straw) r = m - 1;
        else if (needle > straw) l = m + 1;
        else return k.ok() ? k.s16(22 + 6 * uint64_t(m)) : 0;
    }
    return 0;
}

}  // namespace

// A font with GPOS never falls back to kern, even when GPOS has nothing for the pair. The result
// is unscaled; kernOf multiplies it by the font's scale and caches it.
int32_t kernAdvanceOf(const uint8_t* data, size_t size, const FontTables& t, uint32_t first, uint32_t second) {
    if (t.gposLength) return gposAdvance(BeView(data, size, t.gpos, t.gposLength), first, second);
    if (t.kernLength) return kernTableAdvance(BeView(data, size, t.kern, t.kernLength), first, second);
    return 0;
}

}  // namespace c2d
