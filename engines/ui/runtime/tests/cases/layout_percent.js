// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=8
// expect: [DEBUG] stretched [0,0,10,51]
// expect: [DEBUG] start [0,0,10,51] max [0,0,10,51]
// reject: [WARN]
// reject: [ERROR]
// A percentage height inside a box with a height of its own, in a row: it resolves against that
// height whether or not the row stretches the box, and so does a percentage maximum (31% of 165
// is 51.15, published snapped to whole pixels).
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
function layout(id) {
  var found = null;
  (function walk(n) {
    if (n.id === id) found = n;
    (n.children || []).forEach(walk);
  })(JSON.parse(T.debugDump()).roots[0].node);
  return JSON.stringify(found.layout);
}
var screen = mk('screen'), b = mk('box'), c = mk('box');
T.setStyle(screen, 'flexDirection', 'row');
T.setStyle(b, 'flexDirection', 'row');
T.setStyle(b, 'width', 100); T.setStyle(b, 'height', 165);
T.setStyle(c, 'width', 10); T.setStyle(c, 'height', '31%');
T.insert(screen, b, 0); T.insert(b, c, 0);
T.open(0, screen, '', '', 0);
setTimeout(function () {
  console.log('stretched', layout(c));
  T.setStyle(b, 'alignSelf', 'flex-start');
  setTimeout(function () {
    var start = layout(c);
    T.setStyle(c, 'height', 100); T.setStyle(c, 'maxHeight', '31%');
    setTimeout(function () { console.log('start', start, 'max', layout(c)); }, 20);
  }, 20);
}, 20);
