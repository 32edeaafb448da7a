/*
 * Collects gradient definitions and their stops while the document is read, then places them on
 * shapes once reading is over. Elements fill a table indexed by id, and a stop joins the gradient
 * started last. Resolving happens later because a shape may name a gradient defined after it. It
 * yields a matrix from gradient space to the shapes' space before the view transform, which the
 * parser's final pass completes and inverts.
 */
#include "svg_parser.h"

#include <cmath>
#include <cstring>

namespace dadizaviz::svg {

// The coordinate slots are shared: x1, y1, x2, y2 for a linear gradient and cx, cy, r, fx, fy for
// a radial one. The defaults run a linear gradient from left to right and centre a radial one with
// a radius of 50%.
void Parser::gradientElement(const AttrList& attrs, SvgPaintType type) {
    GradientDef def;
    def.type = type;
    if (type == SvgPaintType::LinearGradient) {
        def.coords[0] = {0.0f, Unit::PERCENT};
        def.coords[1] = {0.0f, Unit::PERCENT};
        def.coords[2] = {100.0f, Unit::PERCENT};
        def.coords[3] = {0.0f, Unit::PERCENT};
    } else {
        for (Coord& c : def.coords) c = {50.0f, Unit::PERCENT};
    }
    for (const auto& [name, value] : attrs) {
        const std::string_view n(name);
        if (n == "id") {
            def.id.assign(value, std::min<size_t>(std::strlen(value), 63));
            continue;
        }
        if (parseAttr(name, value)) continue;
        if (n == "gradientUnits") {
            def.objectUnits = std::strcmp(value, "objectBoundingBox") == 0;
        } else if (n == "gradientTransform") {
            def.xform = parseTransform(value);
        } else if (n == "x1" || n == "cx") {
            def.coords[0] = parseCoordinateRaw(value);
            // The focal point follows the centre until it is given itself, in whichever order the
            // attributes come: cx="20%" alone also puts fx at 20%.
            if (n == "cx" && !def.fxGiven) def.coords[3] = def.coords[0];
        } else if (n == "y1" || n == "cy") {
            def.coords[1] = parseCoordinateRaw(value);
            if (n == "cy" && !def.fyGiven) def.coords[4] = def.coords[1];
        } else if (n == "x2" || n == "r") {
            def.coords[2] = parseCoordinateRaw(value);
        } else if (n == "y2" || n == "fx") {
            def.coords[3] = parseCoordinateRaw(value);
            if (n == "fx") def.fxGiven = true;
        } else if (n == "fy") {
            def.coords[4] = parseCoordinateRaw(value);
            def.fyGiven = true;
        } else if (n == "spreadMethod") {
            if (std::strcmp(value, "pad") == 0) def.spread = 0;
            else if (std::strcmp(value, "reflect") == 0) def.spread = 1;
            else if (std::strcmp(value, "repeat") == 0) def.spread = 2;
        } else if (n == "xlink:href" || n == "href") {
            // Steps over the leading character, normally '#'; an empty value stays put so the
            // pointer does not pass its NUL.
            const char* ref = *value ? value + 1 : value;
            def.href.assign(ref, std::min<size_t>(std::strlen(ref), 62));
        }
    }
    // Stores the index the definition is about to take, so this must precede the push. An index
    // stays valid when the vector grows, and a repeated id makes the later definition win.
    gradientById[def.id] = gradients.size();
    gradients.push_back(std::move(def));
}

void Parser::stopElement(const AttrList& attrs) {
    Attr& a = cur();
    // Stop values start afresh as opaque black at offset 0, so nothing carries over from the stop
    // before.
    a.stopColor = 0xFF000000u;
    a.stopOpacity = 1.0f;
    a.stopOffset = 0.0f;
    for (const auto& [name, value] : attrs) parseAttr(name, value);
    if (gradients.empty()) return;
    GradientDef& def = gradients.back();
    if (def.stops.size() >= kMaxStopsPerGradient) return;
    const Attr& level = cur();
    SvgGradientStop stop;
    // The colour's own alpha is multiplied by the stop opacity and truncated: 255 at 0.5 gives
    // 127.
    const float alpha = static_cast<float>(level.stopColor >> 24) * level.stopOpacity;
    stop.color = (level.stopColor & 0x00FFFFFFu) | static_cast<SvgColor>(alpha) << 24;
    stop.offset = level.stopOffset;
    // Inserts after stops with an equal or smaller offset, which keeps the list ascending and
    // leaves equal offsets, a hard colour edge, in document order.
    auto at = def.stops.begin();
    while (at != def.stops.end() && !(at->offset > stop.offset)) ++at;
    def.stops.insert(at, stop);
}

// Null means the id is empty or unknown, no stops were found or the stop budget is spent. The type
// is written only on success, so the caller can tell an unresolved paint by its Pending type.
std::unique_ptr<SvgGradient> Parser::createGradient(const std::string& id, const float* localBounds,
                                                     const Matrix& xform, SvgPaintType& type) {
    if (id.empty()) return nullptr;
    auto find = [&](const std::string& name) -> const GradientDef* {
        const auto it = gradientById.find(name);
        return it == gradientById.end() ? nullptr : &gradients[it->second];
    };
    const GradientDef* def = find(id);
    if (!def) return nullptr;
    const std::vector<SvgGradientStop>* stops = def->stops.empty() ? nullptr : &def->stops;
    const GradientDef* ref = def;
    // Follows href links until a gradient with stops turns up. The step limit ends circular
    // references. Only stops are borrowed; coordinates, units, spread and transform remain those
    // of the gradient named by the shape.
    for (int step = 0; !stops && step < 32; ++step) {
        const GradientDef* next = find(ref->href);
        if (!next || next == ref) break;
        if (!next->stops.empty()) stops = &next->stops;
        ref = next;
    }
    // Stops are copied for each paint, so the total over the document is bounded, not just each
    // list. Refusing before adding keeps resolvedStops within the limit and the unsigned
    // subtraction from wrapping.
    if (!stops || stops->size() > kMaxResolvedStops - resolvedStops) return nullptr;
    resolvedStops += stops->size();

    float ox, oy, sw, sh;
    if (def->objectUnits) {
        ox = localBounds[0];
        oy = localBounds[1];
        sw = localBounds[2] - localBounds[0];
        sh = localBounds[3] - localBounds[1];
    } else {
        ox = viewMinx;
        oy = viewMiny;
        sw = viewWidth;
        sh = viewHeight;
    }
    // Base for a percentage radius, which belongs to neither axis: a 30 × 40 box gives 50 / 1.414,
    // about 35.4.
    const float sl = std::sqrt(sw * sw + sh * sh) / std::sqrt(2.0f);

    auto gradient = std::make_unique<SvgGradient>();
    Matrix g;
    if (def->type == SvgPaintType::LinearGradient) {
        const float x1 = toPixels(def->coords[0], ox, sw);
        const float y1 = toPixels(def->coords[1], oy, sh);
        const float x2 = toPixels(def->coords[2], ox, sw);
        const float y2 = toPixels(def->coords[3], oy, sh);
        const float dx = x2 - x1, dy = y2 - y1;
        // Sends (0, 0) to the start and (0, 1) to the end; the other column is perpendicular and
        // equally long. From (0, 0) to (10, 0) the matrix is 0, -10, 10, 0, 0, 0, and (0, 1) lands
        // on (10, 0).
        g = Matrix{dy, -dx, dx, dy, x1, y1};
    } else {
        const float cx = toPixels(def->coords[0], ox, sw);
        const float cy = toPixels(def->coords[1], oy, sh);
        const float fx = toPixels(def->coords[3], ox, sw);
        const float fy = toPixels(def->coords[4], oy, sh);
        const float r = toPixels(def->coords[2], 0.0f, sl);
        g = Matrix{r, 0, 0, r, cx, cy};
        // The focal point is kept in units of the radius: cx 50, r 20 and fx 60 give 0.5. A radius
        // that is not above 0 would make the division meaningless, so the centre is used.
        gradient->fx = r > 0.0f ? (fx - cx) / r : 0.0f;
        gradient->fy = r > 0.0f ? (fy - cy) / r : 0.0f;
    }
    // The right-hand matrix applies first: gradient placement, then gradientTransform, then the
    // shape's own transform.
    gradient->xform = compose(compose(xform, def->xform), g);
    gradient->spread = def->spread;
    gradient->stops = *stops;
    type = def->type;
    return gradient;
}

}  // namespace dadizaviz::svg
