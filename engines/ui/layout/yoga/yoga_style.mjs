// Layout-dump style keys onto yoga-layout nodes, and the words measurer layout-dump uses; shared by
// the golden maker and the benchmark anchor.
import Yoga, {Align, BoxSizing, Display, Edge, FlexDirection, Gutter, Justify, MeasureMode, PositionType,
              Wrap} from 'yoga-layout';

export {Yoga};

const yEdges = [Edge.Left, Edge.Top, Edge.Right, Edge.Bottom];
const edges = (v) => (Array.isArray(v) ? v : [v, v, v, v]);
const align = {stretch: Align.Stretch, 'flex-start': Align.FlexStart, 'flex-end': Align.FlexEnd, center: Align.Center,
               'space-between': Align.SpaceBetween, 'space-around': Align.SpaceAround,
               'space-evenly': Align.SpaceEvenly, baseline: Align.Baseline, auto: Align.Auto};
const enums = {
  'flex-direction': {row: FlexDirection.Row, column: FlexDirection.Column, 'row-reverse': FlexDirection.RowReverse,
                     'column-reverse': FlexDirection.ColumnReverse},
  'flex-wrap': {nowrap: Wrap.NoWrap, wrap: Wrap.Wrap, 'wrap-reverse': Wrap.WrapReverse},
  'justify-content': {'flex-start': Justify.FlexStart, 'flex-end': Justify.FlexEnd, center: Justify.Center,
                      'space-between': Justify.SpaceBetween, 'space-around': Justify.SpaceAround,
                      'space-evenly': Justify.SpaceEvenly},
};

/// Words laid greedily at a limit, as layout-dump's measurer does.
export function measureWords(m, width, widthMode, height, heightMode) {
  const limit = widthMode === MeasureMode.Undefined ? Infinity : width;
  let widest = 0, current = 0, lines = 0;
  for (const w of m.words) {
    if (lines === 0 || current + w > limit) { lines++; current = w; } else current += w;
    widest = Math.max(widest, current);
  }
  return {
    width: widthMode === MeasureMode.Exactly ? width : widest,
    height: heightMode === MeasureMode.Exactly ? height : lines * m.line,
  };
}

/// Applies one layout-dump node object's style keys (and its measure) to a yoga node.
export function applyStyle(y, s) {
  for (const [key, v] of Object.entries(s)) {
    switch (key) {
      case 'node': case 'hug': break;
      case 'measure': y.setMeasureFunc((w, wm, h, hm) => measureWords(v, w, wm, h, hm)); break;
      case 'box-sizing': y.setBoxSizing(v === 'border-box' ? BoxSizing.BorderBox : BoxSizing.ContentBox); break;
      case 'display': y.setDisplay(v === 'none' ? Display.None : Display.Flex); break;
      case 'position': y.setPositionType(v === 'absolute' ? PositionType.Absolute : PositionType.Relative); break;
      case 'padding': edges(v).forEach((x, i) => y.setPadding(yEdges[i], x)); break;
      case 'border': edges(v).forEach((x, i) => y.setBorder(yEdges[i], x)); break;
      case 'margin': edges(v).forEach((x, i) => y.setMargin(yEdges[i], x)); break;
      case 'inset': edges(v).forEach((x, i) => { if (x !== 'auto') y.setPosition(yEdges[i], x); }); break;
      case 'flex-grow': y.setFlexGrow(v); break;
      case 'flex-shrink': y.setFlexShrink(v); break;
      case 'flex-basis': y.setFlexBasis(v); break;
      case 'flex-direction': y.setFlexDirection(enums[key][v]); break;
      case 'flex-wrap': y.setFlexWrap(enums[key][v]); break;
      case 'justify-content': y.setJustifyContent(enums[key][v]); break;
      case 'align-items': y.setAlignItems(align[v]); break;
      case 'align-self': y.setAlignSelf(align[v]); break;
      case 'align-content': y.setAlignContent(align[v]); break;
      case 'column-gap': y.setGap(Gutter.Column, v); break;
      case 'row-gap': y.setGap(Gutter.Row, v); break;
      case 'width': y.setWidth(v); break;
      case 'height': y.setHeight(v); break;
      case 'min-width': y.setMinWidth(v); break;
      case 'min-height': y.setMinHeight(v); break;
      case 'max-width': y.setMaxWidth(v); break;
      case 'max-height': y.setMaxHeight(v); break;
      default: throw new Error('no yoga form for ' + key);
    }
  }
}
