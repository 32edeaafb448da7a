#pragma once
// uilayout: the layout engine of the UI.
//
// What it does: keeps every layout node in one Tree (generational ids, links, styles, dirty
// marking), turns styles of lengths, percentages, variables and calc formulas into pixels, and
// lays a root out as a flexbox tree: measured leaves (text, sized by the host's Measurer), empty
// boxes and flex containers (wrapping, flexing, automatic minimum sizes, stretch, auto margins,
// justify and align, baselines, reverse directions, absolutely positioned children). Node and
// leaf caches answer repeated questions, so a relayout after a small edit costs little.
//
// Layout variables (Var lengths and formula terms) take a node's own value, else the nearest one up
// its scope parents (parent, viewport host, scope host), else the tree-wide value (`set_global`).
// A root is live while it has a viewport: a fixed size (an axis may be undefined) or the content
// box of a host node, usually in another root's tree.
//
// Calling order: build and edit the tree, give roots viewports, set variables and the scale, then
// `Tree::compute_layout(measurer)` once per frame; read the published layouts (`layout(id)`,
// `layouts`) and the nodes whose published layout changed (`changes`). A root whose nodes and
// space did not change costs a few comparisons. `layout_root` is the root-sizing step alone (into
// the working layouts `computed`, nothing published).
// Single-threaded: one thread owns a tree; the measurer is called synchronously.
//
// Names: the UI core's documents use qualified paths for these types; here they are flat:
//
//   tree::Tree, tree::Meta, tree::Styles, tree::NodeLayout, tree::Change   Tree, Meta, Styles, NodeLayout, Change
//   id::NodeId                                                            NodeId
//   edits::EditError, edits::Links                                        EditError (edit_error_text), Links
//   value::Length, value::Op, value::Formula, value::FormulaError         Length, Op, Formula, FormulaError
//   value::VarId, value::MAX_VARS, value::apply                           VarId, kMaxVars, formula::apply
//   geometry::Edges                                                        Edges
//   style::Style and its enumerations                                     Style, Display, Position, ...
//   vars::Pending                                                          Pending
//   measure::Measurer, MeasureRequest, MeasureOutput                      Measurer, MeasureRequest, MeasureOutput
//   algo::Cache, algo::LayoutRequest, algo::LayoutOutput, Space           Cache, LayoutRequest, LayoutOutput, Space
//   debug::length, debug::edges                                           debug::length, debug::edges
//   Style::align_self absent ("auto")                                      kAlignSelfAuto (255)
#include <uilayout/dump.h>
#include <uilayout/measure.h>
#include <uilayout/style.h>
#include <uilayout/tree.h>
#include <uilayout/tree_types.h>
#include <uilayout/value.h>
