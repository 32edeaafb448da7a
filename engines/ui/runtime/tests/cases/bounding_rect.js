// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=8
// expect: [DEBUG] screen [0,0,800,600]
// expect: [DEBUG] box [10,10,100,50]
// expect: [DEBUG] inner [15,17,20,30]
// expect: [DEBUG] offsets agree true
// expect: [DEBUG] loose null
// expect: [DEBUG] run null
// expect: [DEBUG] before open null
// expect: [DEBUG] after close null
// reject: [WARN]
// reject: [ERROR]
// A node's client rectangle is the box it was laid out in, from the display's top left: the
// offsets of its ancestors add up. A node that is not on display (never inserted, a text run, a
// screen not yet presented or closed) has none.
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
var screen = mk('screen'), box = mk('box'), inner = mk('box'), loose = mk('box');
var text = mk('text'), run = mk('text');
T.setStyle(screen, 'padding', 10);
T.setStyle(screen, 'alignItems', 'flex-start');
T.setStyle(box, 'width', 100); T.setStyle(box, 'height', 50);
T.setStyle(inner, 'width', 20); T.setStyle(inner, 'height', 30);
T.setStyle(inner, 'marginLeft', 5); T.setStyle(inner, 'marginTop', 7);
T.setStyle(box, 'alignItems', 'flex-start');
T.insert(screen, box, 0); T.insert(box, inner, 0); T.insert(screen, text, 1); T.insert(text, run, 0);
var rect = function (id) { return JSON.stringify(T.getBoundingClientRect(id)); };
var before = rect(box);
T.open(0, screen, '', '', 0);
setTimeout(function () {
  [['screen', screen], ['box', box], ['inner', inner]].forEach(function (c) { console.log(c[0], rect(c[1])); });
  var r = T.getBoundingClientRect(inner), b = T.getBoundingClientRect(box);
  console.log('offsets agree', r[0] - b[0] === 5 && r[1] - b[1] === 7);
  console.log('loose', rect(loose));
  console.log('run', rect(run));
  console.log('before open', before);
  T.close(0, screen, 0);
  setTimeout(function () { console.log('after close', rect(box)); }, 20);
}, 20);
