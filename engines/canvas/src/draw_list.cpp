/*
 * Stores drawing calls as records in one float array and reads them back. A record is its kind,
 * the number of floats that follow, and those floats; strings sit once in a separate table and
 * appear in the records as indices. Each drawing method calls begin(), puts its fields and calls
 * end(), which fills in the length. DrawReader goes the other way: next() opens a record, the
 * field methods take floats in the same order, and the caller then sets pos to the record's end. A
 * failed read clears ok, and next() then returns false.
 */
#include "draw_list.h"

#include "numbers.h"

namespace dadizaviz {

// The four are cleared together because the indices in stringIndex are positions in strings.
void DrawList::clear() {
    floats.clear();
    strings.clear();
    stringIndex.clear();
    internedBytes = 0;
}

int32_t DrawList::intern(std::string_view text) {
    // Counted before the lookup, so repeats count too: "Arial" interned twice adds 10 here but is
    // stored once.
    internedBytes += static_cast<int64_t>(text.size());
    const auto it = stringIndex.find(text);
    if (it != stringIndex.end()) return it->second;
    const auto index = static_cast<int32_t>(strings.size());
    strings.emplace_back(text);
    stringIndex.emplace(strings.back(), index);
    return index;
}

size_t DrawList::begin(Draw kind) {
    floats.push_back(static_cast<float>(kind));
    floats.push_back(0.0f);
    // An index and not a pointer, since later puts may move the vector's storage.
    return floats.size() - 1;
}

// The kind and the length itself are not counted. For a transform the placeholder is 1 past the
// kind, and from an empty list the size is then 8, so 8 - 1 - 1 = 6.
void DrawList::end(size_t placeholder) { floats[placeholder] = static_cast<float>(floats.size() - placeholder - 1); }

void DrawList::putColor(const Color& c) {
    put(c.r);
    put(c.g);
    put(c.b);
    put(c.a);
}

// DrawReader::paint must take the same branches on the kind, or the fields after the paint would
// be read from the wrong place.
void DrawList::putPaint(const PaintData& p) {
    put(static_cast<float>(p.kind));
    put(p.alpha);
    if (p.kind == static_cast<int32_t>(PaintKind::COLOR)) {
        putColor(p.color);
        return;
    }
    const Matrix& m = p.matrix;
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) put(v);
    if (p.kind == static_cast<int32_t>(PaintKind::RADIAL)) {
        put(p.fx);
        put(p.fy);
        put(p.r0);
    }
    put(static_cast<float>(p.spread));
    // The count goes first so that the reader knows how many groups of five floats follow.
    put(static_cast<float>(p.stops.size()));
    for (const Stop& s : p.stops) {
        put(s.offset);
        putColor(s.color);
    }
}

void DrawList::putStroke(const StrokeData& s) {
    put(s.width);
    put(static_cast<float>(s.join));
    put(static_cast<float>(s.cap));
    put(s.miterLimit);
    put(s.dashOffset);
    put(static_cast<float>(s.dash.size()));
    for (float v : s.dash) put(v);
}


void DrawList::putFont(const FontData& f, int32_t familyId) {
    put(static_cast<float>(familyId));
    put(f.size);
    put(static_cast<float>(f.weight));
    put(f.italic ? 1.0f : 0.0f);
}

void DrawList::putPath(const Path& p) {
    put(static_cast<float>(p.data.size()));
    floats.insert(floats.end(), p.data.begin(), p.data.end());
}

void DrawList::setTransform(const Matrix& m) {
    const size_t at = begin(Draw::SET_TRANSFORM);
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) put(v);
    end(at);
}

// These two have no fields, so the record is just the kind and a length of 0.
void DrawList::save() { end(begin(Draw::SAVE)); }
void DrawList::restore() { end(begin(Draw::RESTORE)); }

void DrawList::clip(FillRule rule, const Path& path) {
    const size_t at = begin(Draw::CLIP);
    put(static_cast<float>(rule));
    putPath(path);
    end(at);
}

void DrawList::fillPath(FillRule rule, const PaintData& paint, const Path& path) {
    const size_t at = begin(Draw::FILL_PATH);
    put(static_cast<float>(rule));
    putPaint(paint);
    putPath(path);
    end(at);
}

void DrawList::strokePath(const StrokeData& stroke, const PaintData& paint, const Path& path) {
    const size_t at = begin(Draw::STROKE_PATH);
    putStroke(stroke);
    putPaint(paint);
    putPath(path);
    end(at);
}

// jsonTextBytes relies on this layout: the text index first and the family index four floats
// later.
void DrawList::putText(int32_t textId, const TextSettings& t, const FontData& font, int32_t familyId) {
    put(static_cast<float>(textId));
    put(t.x);
    put(t.y);
    put(t.maxWidth);
    putFont(font, familyId);
    put(static_cast<float>(t.align));
    put(static_cast<float>(t.baseline));
    put(t.letterSpacing);
}

void DrawList::fillText(std::string_view text, const TextSettings& t, const FontData& font, const PaintData& paint) {
    // The text is interned before the family.
    const int32_t textId = intern(text);
    fillText(textId, t, font, intern(font.family), paint);
}

void DrawList::strokeText(std::string_view text, const TextSettings& t, const FontData& font,
                          const StrokeData& stroke, const PaintData& paint) {
    // Interned in its own statement because the order in which call arguments are evaluated is not
    // fixed, and the order decides the indices.
    const int32_t textId = intern(text);
    strokeText(textId, t, font, intern(font.family), stroke, paint);
}

void DrawList::fillText(int32_t textId, const TextSettings& t, const FontData& font, int32_t familyId,
                        const PaintData& paint) {
    const size_t at = begin(Draw::FILL_TEXT);
    putText(textId, t, font, familyId);
    putPaint(paint);
    end(at);
}

void DrawList::strokeText(int32_t textId, const TextSettings& t, const FontData& font, int32_t familyId,
                          const StrokeData& stroke, const PaintData& paint) {
    const size_t at = begin(Draw::STROKE_TEXT);
    putText(textId, t, font, familyId);
    putStroke(stroke);
    putPaint(paint);
    end(at);
}

void DrawList::drawImage(int32_t surface, float sx, float sy, float sw, float sh, float dx, float dy, float dw,
                         float dh, float alpha) {
    const size_t at = begin(Draw::DRAW_IMAGE);
    for (float v : {static_cast<float>(surface), sx, sy, sw, sh, dx, dy, dw, dh, alpha}) put(v);
    end(at);
}

void DrawList::clearRect(float x, float y, float w, float h) {
    const size_t at = begin(Draw::CLEAR_RECT);
    for (float v : {x, y, w, h}) put(v);
    end(at);
}

// False with ok still true is the normal end, with fewer than two floats left. False with ok
// cleared means a failed read or a bad length. kind and end are set only on success.
bool DrawReader::next(int32_t& kind, int32_t& end) {
    if (!ok || !data || static_cast<int64_t>(count) - pos < 2) return false;
    const int32_t k = truncToInt(data[pos]);
    const int32_t length = truncToInt(data[pos + 1]);
    // Summed in 64 bits so that a huge length cannot overflow. A record may end exactly at count.
    if (length < 0 || static_cast<int64_t>(pos) + 2 + length > count) {
        ok = false;
        return false;
    }
    kind = k;
    pos += 2;
    end = pos + length;
    return true;
}

float DrawReader::f() {
    // The limit is the whole array and not the current record, so callers return to the record's
    // end afterwards.
    if (!data || pos >= count) {
        ok = false;
        return 0.0f;
    }
    return data[pos++];
}

std::string_view DrawReader::str() {
    // Has to be noted before i() takes the index and moves pos.
    const bool pastEnd = !data || pos >= count;
    const int32_t index = i();
    if (pastEnd) {
        // A read past the end gives index 0.
        return (stringCount > 0 && strings && strings[0]) ? std::string_view(strings[0]) : std::string_view();
    }
    if (index < 0 || index >= stringCount || !strings || !strings[index]) {
        ok = false;
        return {};
    }
    // The view points into the caller's string table and is valid only as long as that is.
    return strings[index];
}

Color DrawReader::color() {
    Color c;
    // One read per statement, as each f() moves pos and the order has to be that of putColor.
    c.r = f();
    c.g = f();
    c.b = f();
    c.a = f();
    return c;
}

Matrix DrawReader::matrix() {
    Matrix m;
    m.a = f();
    m.b = f();
    m.c = f();
    m.d = f();
    m.e = f();
    m.f = f();
    return m;
}

PaintData DrawReader::paint() {
    PaintData p;
    p.kind = i();
    p.alpha = f();
    if (p.kind == static_cast<int32_t>(PaintKind::COLOR)) {
        p.color = color();
        return p;
    }
    p.matrix = matrix();
    if (p.kind == static_cast<int32_t>(PaintKind::RADIAL)) {
        p.fx = f();
        p.fy = f();
        p.r0 = f();
    }
    p.spread = i();
    const int32_t n = i();
    // Checked before the resize, so a bad count cannot ask for a huge allocation. With pos at 20,
    // three stops need 15 floats and a count of at least 35.
    if (n < 0 || static_cast<int64_t>(pos) + 5 * static_cast<int64_t>(n) > count) {
        ok = false;
        return p;
    }
    p.stops.resize(static_cast<size_t>(n));
    for (Stop& s : p.stops) {
        s.offset = f();
        s.color = color();
    }
    return p;
}

StrokeData DrawReader::stroke() {
    StrokeData s;
    s.width = f();
    s.join = i();
    s.cap = i();
    s.miterLimit = f();
    s.dashOffset = f();
    const int32_t n = i();
    // The dashes are copied in one block without f(), so the range has to be checked here; a
    // negative or too large n returns an empty dash list.
    if (n < 0 || static_cast<int64_t>(pos) + n > count) {
        ok = false;
        return s;
    }
    s.dash.assign(data + pos, data + pos + n);
    pos += n;
    return s;
}

FontData DrawReader::font() {
    FontData font;
    // Copied into the font, which then no longer depends on the string table.
    font.family = std::string(str());
    font.size = f();
    font.weight = i();
    font.italic = i() != 0;
    return font;
}

Path DrawReader::path() {
    Path p;
    const int32_t n = i();
    if (n < 0 || static_cast<int64_t>(pos) + n > count) {
        ok = false;
        return p;
    }
    p.data.assign(data + pos, data + pos + n);
    // The block copy does not move the reader, so pos is advanced by hand to the next field.
    pos += n;
    return p;
}

}  // namespace dadizaviz
