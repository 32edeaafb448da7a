// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] global #102030ff
// expect: [DEBUG] scoped #008080ff outside #102030ff
// expect: [DEBUG] inline 0.25 class 0.75 off 0.25
// expect: [DEBUG] boolean 0 1
// expect: [DEBUG] reset 1
// reject: [WARN]
// reject: [ERROR]
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
function paint(id, key) { return JSON.parse(T.debugPaint(id))[key]; }

var scr = mk('screen'), box = mk('box'), other = mk('box');
T.insert(scr, box);
T.setTheme({ fg: '#102030' });
T.setStyle(box, 'color', 'var(--fg)');
T.setStyle(other, 'color', 'var(--fg)');
console.log('global', paint(box, 'color'));
T.setNodeTheme(scr, { fg: 'teal' });
console.log('scoped', paint(box, 'color'), 'outside', paint(other, 'color'));

T.mergeStyle(box, { opacity: 0.25, $sel: { opacity: 0.75 } });
var inline = paint(box, 'opacity');
T.setClass(box, 'sel', true);
var cls = paint(box, 'opacity');
T.setClass(box, 'sel', false);
console.log('inline', inline, 'class', cls, 'off', paint(box, 'opacity'));

T.setStyle(other, 'opacity', false);
var f = paint(other, 'opacity');
T.setStyle(other, 'opacity', true);
console.log('boolean', f, paint(other, 'opacity'));

T.setStyle(other, 'opacity', null);
console.log('reset', paint(other, 'opacity'));
