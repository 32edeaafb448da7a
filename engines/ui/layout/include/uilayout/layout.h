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
// What it does not do (yet): resolve layout variables, viewports, scale, device-pixel snapping and
// publishing; the UI core's pass drives those through the Tree's fields.
//
// Calling order: build and edit the tree, then `Tree::layout_root` for each root to be laid out
// (after `layout_epoch += 1` for a new pass), then read the working layouts (`computed`).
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
