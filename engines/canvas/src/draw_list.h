#pragma once
// The draw list: records in one flat float array plus a string table. A record is its kind, the
// number L of payload floats and the payload; blocks (colour, paint, stroke, font, path) are laid
// out field by field. The painter, the JSON printer and every writer keep to this layout.
#include "numbers.h"
#include "primitives.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dadizaviz {

enum class Draw : int32_t {
    SET_TRANSFORM = 0, SAVE, RESTORE, CLIP, FILL_PATH, STROKE_PATH, FILL_TEXT, STROKE_TEXT, DRAW_IMAGE, CLEAR_RECT,
};

/// The text fields of a text record.
struct TextSettings {
    float x = 0.0f, y = 0.0f, maxWidth = 0.0f;
    int32_t align = static_cast<int32_t>(TextAlign::START);
    int32_t baseline = static_cast<int32_t>(TextBaseline::ALPHABETIC);
    float letterSpacing = 0.0f;
};

/// The most bytes of texts and font families a list's JSON may print; a list whose records would
/// print more is refused as a whole (its other members are bounded by the floats).
constexpr int64_t kJsonTextLimit = int64_t{64} << 20;

class DrawList {
public:
    std::vector<float> floats;
    std::vector<std::string> strings;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> stringIndex;

    /// Bytes of text hashed by intern since the last clear: the work interning costs.
    int64_t internedBytes = 0;

    void clear();
    int32_t intern(std::string_view text);
    /// Appends kind and a length placeholder; returns the placeholder's index.
    size_t begin(Draw kind);
    void end(size_t placeholder);
    /// Appends one float, negative zero as +0.
    void put(float v) { floats.push_back(v == 0.0f ? 0.0f : v); }

    void putColor(const Color& c);
    void putPaint(const PaintData& p);
    void putStroke(const StrokeData& s);
    /// The font with its family already interned as familyId.
    void putFont(const FontData& f, int32_t familyId);
    /// The path's data as it stands (a negative zero there stays).
    void putPath(const Path& p);

    void setTransform(const Matrix& m);
    void save();
    void restore();
    void clip(FillRule rule, const Path& path);
    void fillPath(FillRule rule, const PaintData& paint, const Path& path);
    void strokePath(const StrokeData& stroke, const PaintData& paint, const Path& path);
    void fillText(std::string_view text, const TextSettings& t, const FontData& font, const PaintData& paint);
    void strokeText(std::string_view text, const TextSettings& t, const FontData& font, const StrokeData& stroke,
                    const PaintData& paint);
    /// Text records whose text and font family are already interned (textId, familyId).
    void fillText(int32_t textId, const TextSettings& t, const FontData& font, int32_t familyId,
                  const PaintData& paint);
    void strokeText(int32_t textId, const TextSettings& t, const FontData& font, int32_t familyId,
                    const StrokeData& stroke, const PaintData& paint);
    void drawImage(int32_t surface, float sx, float sy, float sw, float sh, float dx, float dy, float dw, float dh,
                   float alpha);
    void clearRect(float x, float y, float w, float h);

    /// The list as JSON: "[", one compact object per record on its own line, "]".
    std::string toJson() const;
    /// The bytes the quoted texts and font families of toJson's text records take, each record
    /// counted (a text named by many records is printed by each), found without printing: linear
    /// in the floats and strings.
    int64_t jsonTextBytes() const;

private:
    void putText(int32_t textId, const TextSettings& t, const FontData& font, int32_t familyId);
};

/// Reads a draw list; a failed read sticks in ok, and values read after it are zeros and "".
struct DrawReader {
    const float* data = nullptr;
    int32_t count = 0;
    const char* const* strings = nullptr;
    int32_t stringCount = 0;
    int32_t pos = 0;
    bool ok = true;

    /// The next record's header: kind and the index just past its payload. False at the end or on
    /// a length that is negative or runs past the floats (ok cleared). The caller sets pos to end
    /// after reading the payload.
    bool next(int32_t& kind, int32_t& end);
    float f();
    int32_t i() { return truncToInt(f()); }
    std::string_view str();
    Color color();
    Matrix matrix();
    PaintData paint();
    StrokeData stroke();
    FontData font();
    Path path();
};

}  // namespace dadizaviz
