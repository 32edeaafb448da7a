#pragma once
// uicore: the UI style core. It keeps every UI node's style values and turns style texts into
// what layout and paint use.
// - ui.h: the node, cascade, theme, density and safe-area calls; engine.h: node records, the
//   layered store, the environment, the style state and the internal operations behind them;
//   pipeline.h: the value pipeline, live values, the layout bridge, paint writers and batches;
//   paint.h: the paint record and its C functions; passes.h: layout passes and read-back;
//   standins.h: the calls into transitions and virtual lists.
// The value readers and tables that need no node:
// - cfmt.h: C's "%g" and the JSON number form; the library's log line.
// - grammar.h: strtod/strtof without locale, length formulas (calc, min, max, clamp, units and
//   insets) into postfix programs, the vw-number reader.
// - gradient.h, transform.h, shadow.h: gradients, transforms and origins, box shadows, border
//   radii, the border split and the shorthand fans.
// - tables.h: interned texts, gradients and shadow lists behind stable ids; shadow slots.
// - registry.h: the 121 style properties, their aliases and keyword codes.
// Colours are read by the canvas module's CSS colour reader (dadizaviz::css::parse_rgba8), packed
// 0xRRGGBBAA. Readers take a units record (em, vw, vh, vmin, vmax, insets; CSS pixels) and a reads
// record, never a node. Unprefixed C functions live in namespace uicore.
//
// Names. The core was described in two halves with different names for some things; the code uses
// these, the other half's names on the left:
//   virtual list: at_end -> follow_end; end_latched / start_latched -> the latches at_end /
//     at_start (at_end means the end-edge latch everywhere); valid_offsets -> offsets_valid;
//     scroll -> scroll_offset; cross_size -> row_width; list_id -> screen
//   node: last_size -> laid_size; changed -> new_layout; pending -> moved;
//     under_scope -> in_theme_scope; measured -> measure_kind; inline_guests -> inline_runs
//   Env: pending -> moved_nodes; measure -> measure_fn; on_free -> free_handler;
//     last_root -> cached_root; last_size -> cached_size; comfort -> the base safe paddings;
//     bars -> the bar bits
//   swaps -> swap_stack; EngineRefs -> the five-reference context (Ctx); scope_count ->
//     theme_roots; cascade::cascade -> cascade::spread
#include <uicore/cfmt.h>
#include <uicore/gradient.h>
#include <uicore/grammar.h>
#include <uicore/registry.h>
#include <uicore/shadow.h>
#include <uicore/tables.h>
#include <uicore/transform.h>
