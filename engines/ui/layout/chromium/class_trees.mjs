// Small hand-made trees, one or two per kind of layout where the engine was once seen to differ
// from Chromium: the replay holds the engine to the browser's boxes there, or to the engine's own
// rule where it keeps one (../tests/browser_classes_excused.txt). A tree is
// [name, style, ...children]; `measure` in a style makes a text leaf of layout-dump's word measurer.

const box = (name, style, ...children) => [name, style, ...children];

export const classTrees = [
  // A percentage flex-basis in a column whose height comes from its content, alone and in a
  // column that is itself sized by a row's content.
  ['column-percentage-basis',
    box('r', {'flex-direction': 'column', 'align-items': 'flex-start', width: 200},
      box('a', {'flex-basis': '30%', width: 50, height: 60}),
      box('b', {width: 40, height: 20}))],
  ['column-percentage-basis-in-row',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 200},
      box('k', {'flex-direction': 'column'},
        box('a', {'flex-basis': '30%', width: 50, height: 60}),
        box('b', {'flex-basis': '50%', width: 40, height: 20})))],
  // An aspect-ratio box whose width comes from its content, in a column that does not stretch it:
  // the height follows the width (and a percentage height inside resolves against it).
  ['ratio-width-from-content',
    box('r', {'flex-direction': 'column', 'align-items': 'flex-start', width: 241, height: 301},
      box('a', {'aspect-ratio': 1.5}, box('c', {width: 144, height: 10})))],
  ['ratio-width-from-content-percent-child',
    box('r', {'flex-direction': 'column', 'align-items': 'flex-start', width: 241, height: 301},
      box('a', {'aspect-ratio': 1.5},
        box('c', {width: 144, height: 10}),
        box('d', {width: 20, height: '50%'})))],
  ['ratio-width-from-content-in-row',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 300},
      box('a', {'aspect-ratio': 2, 'flex-direction': 'column'}, box('c', {width: 60, height: 10})),
      box('t', {'aspect-ratio': 0.5, measure: {words: [30, 20], line: 10, fill: true}}))],
  // Border-box padding and border beyond what the ratio gives on the other axis.
  ['ratio-border-box-padding',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 186, height: 118},
      box('b', {'box-sizing': 'border-box', padding: [5, 6, 5, 6], border: 2, 'aspect-ratio': 1}),
      box('c', {'box-sizing': 'border-box', padding: [5, 6, 5, 6], border: 2, 'aspect-ratio': 1, width: 40}))],
  // The width of a wrapping column sized by its content: its largest (agrees) and its smallest
  // (an item's automatic minimum in a row too narrow for it).
  ['column-wrap-width',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 300, height: 100},
      box('w', {'flex-direction': 'column', 'flex-wrap': 'wrap', height: 60},
        box('i', {width: 40, height: 40}),
        box('j', {width: 30, height: 40})))],
  ['column-wrap-min-width',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 60, height: 100},
      box('w', {'flex-direction': 'column', 'flex-wrap': 'wrap', height: 60},
        box('i', {width: 40, height: 40}),
        box('j', {width: 30, height: 40})))],
  // Percentage padding of an item whose container is sized by its content: nothing during the
  // container's sizing, then resolved against the width found.
  ['cyclic-percentage-padding',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 300},
      box('k', {'flex-direction': 'row'},
        box('p', {padding: '10%'}, box('q', {width: 50, height: 10}))),
      box('c', {'flex-direction': 'column', 'align-items': 'flex-start'},
        box('k2', {'flex-direction': 'row'},
          box('p2', {padding: [0, 0, 0, '20%'], width: 40, height: 10}),
          box('s', {width: 60, height: 10}))))],
  // A text at its own width inside padding that is no whole number of pixels (10 % of 196): the
  // border box minus the padding must give the text back its width, not a hair less.
  ['fractional-padding-text',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 196},
      box('p', {padding: '10%', measure: {words: [19, 31], line: 10, fill: true}}))],
  ['fractional-padding-text-shrinks',
    box('r', {'box-sizing': 'border-box', padding: [4, 1, 1, 0], 'flex-direction': 'row',
              'justify-content': 'center', 'align-items': 'flex-end', width: 196, height: 127},
      box('p', {padding: '10%', 'flex-shrink': 1, measure: {words: [19, 31], line: 10, fill: true}}))],
  // An absolute box with a height and both vertical insets, under its own align-self, in a row and
  // in a column (where the width and both horizontal insets keep it at left), and under its
  // container's align-items only (at top in the browser too).
  ['absolute-over-constrained',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-start', width: 200, height: 100},
      box('x', {position: 'absolute', inset: [10, 10, 'auto', 10], width: 50, height: 30, 'align-self': 'flex-end'}),
      box('y', {position: 'absolute', inset: [10, 10, 10, 10], width: 50, height: 30, 'align-self': 'center'}))],
  ['absolute-over-constrained-column',
    box('r', {'flex-direction': 'column', 'align-items': 'flex-start', width: 200, height: 100},
      box('x', {position: 'absolute', inset: [10, 10, 10, 'auto'], width: 50, height: 30, 'align-self': 'flex-end'}),
      box('y', {position: 'absolute', inset: [10, 10, 10, 10], width: 50, height: 30, 'align-self': 'center'}))],
  ['absolute-over-constrained-align-items',
    box('r', {'flex-direction': 'row', 'align-items': 'flex-end', width: 200, height: 100},
      box('x', {position: 'absolute', inset: [10, 10, 'auto', 10], width: 50, height: 30}))],
  // Aspect-ratio boxes in a wrapping column: sized on one axis (agrees), and under stretch.
  ['ratio-column-wrap',
    box('r', {'flex-direction': 'column', 'flex-wrap': 'wrap', 'align-items': 'flex-start', width: 200, height: 100},
      box('a', {'aspect-ratio': 2, 'flex-grow': 1, width: 30}),
      box('b', {'aspect-ratio': 1, height: 50}),
      box('c', {'aspect-ratio': 0.5}, box('d', {width: 20, height: 10})))],
  ['ratio-column-wrap-stretch',
    box('r', {'flex-direction': 'column', 'flex-wrap': 'wrap', 'align-items': 'stretch', width: 200, height: 100},
      box('a', {'aspect-ratio': 2, height: 40}),
      box('b', {'aspect-ratio': 1}, box('d', {width: 20, height: 10})),
      box('c', {width: 50, height: 50}))],
];
