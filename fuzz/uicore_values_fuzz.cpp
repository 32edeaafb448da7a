// Every value reader of the UI style core on one arbitrary text: numbers, formulas and lengths,
// colours, gradients, transforms and origins, shadows, radii, the border split, the shorthand fans,
// and the interning tables. Checks what the readers promise: no non-finite length, ids that name
// what they were given, consumed counts within the text.
#include <uicore/uicore.h>

#include <canvas/css_color.h>
#include <core/log.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Uses abort rather than assert so that the checks also hold in builds with NDEBUG.
void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace uicore;
    static const bool quiet = (pkgSetLogSink([](int, const char*) {}), true);
    (void)quiet;
    // The bytes have no terminator, so readers must stop at size.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Units units;
    // Percent units of a 350 by 600 viewport: 1vw is 3.5, 1vh is 6, and vmin and vmax are the
    // smaller and larger of the two. The insets get distinct values, 0 to 7.
    units.vw = 3.5f, units.vh = 6, units.vmin = 3.5f, units.vmax = 6;
    for (int k = 0; k < 8; ++k) units.insets[k] = static_cast<float>(k);
    Reads reads;

    const grammar::NumberRead d = grammar::strtod(text.data(), text.size());
    const grammar::FloatRead f = grammar::strtof(text.data(), text.size());
    // Both widths must consume the same characters, even where the value fits a double but
    // overflows a float.
    require(d.end <= size && f.end == d.end);
    (void)cfmt::g(d.value, static_cast<int>(size % 18));
    (void)cfmt::json_number(f.value);

    const grammar::Parsed p = grammar::parse(text, &units, grammar::units_resolver);
    if (p.ok()) (void)p.value(&units, grammar::units_resolver);
    // The two routes to a length, from the parsed form and straight from the text, may each
    // refuse, but a length they do return must be finite.
    if (const auto l = grammar::to_length(p, &units, grammar::units_resolver)) require(std::isfinite(l->value()));
    if (const auto l = grammar::read_length(text, &units, grammar::units_resolver)) require(std::isfinite(l->value()));
    (void)vwnum::parse_vw(text, units, reads);

    (void)dadizaviz::css::parse_rgba8(text.data(), text.size());

    // Built anew for each input, so ids never depend on earlier inputs and a failure reproduces
    // from its own bytes.
    tables::Tables tables;
    const uint32_t g = tables.gradient_id(text, units, 2.0f);
    // Interning the same text with the same units and scale must find the existing entry rather
    // than add one.
    require(tables.gradient_id(text, units, 2.0f) == g);
    for (size_t k = 0; k < tables.gradient_layers(g).size(); ++k) {
        const auto stops = tables.gradient_stops(g, k);
        // Starts at the second stop, comparing each with the one before. Equal positions pass, as
        // in a hard colour edge; a NaN position fails, since comparisons with NaN are false.
        for (size_t s = 1; s < stops.size(); ++s) require(stops[s].position >= stops[s - 1].position);
    }
    const transform::Transform2D t = transform::parse_transform(text, 2.0f);
    (void)t;
    const transform::Origin o = transform::parse_transform_origin(text, 2.0f);
    // Only an accepted origin has to be finite.
    require(o.refused() || (std::isfinite(o.x.value) && std::isfinite(o.y.value)));

    const shadow::ParseResult sh = shadow::parse_shadow(text, units, reads, 2.0f);
    for (const CuiShadow& s : sh.list) require(std::isfinite(s.x) && std::isfinite(s.blur) && s.blur >= 0);
    const uint32_t sid = tables.shadow_id(text, units, reads, 2.0f);
    // The interned list must match the direct parse in length, so a text that parses to no shadows
    // needs an id whose list is empty.
    require(tables.shadow_of(sid).size() == sh.list.size());
    const border::Radii r = border::parse_border_radius(text, units, reads);
    // Form 2 is exempt from the check; in any other form each radius must be finite and not
    // negative.
    if (r.form != 2)
        for (float v : r.radii) require(std::isfinite(v) && v >= 0);
    (void)border::parse_border(text);
    // The callback accepts every piece and cuts it to eight characters; substr from 0 is valid
    // even for an empty piece.
    for (const char* prop : {"flex", "background", "border", "borderTop"}) {
        (void)shorthands::split_string(registry::key_hash(prop), text,
                                       [](std::string_view v) { return std::optional<std::string>(v.substr(0, 8)); });
    }
    const uint32_t id = tables.intern(text);
    // The text must come back byte for byte, embedded zeros included, from tables that already
    // hold gradients and shadows.
    require(tables.text_of(id) == text);
    (void)registry::find(registry::key_hash(text));
    return 0;
}
