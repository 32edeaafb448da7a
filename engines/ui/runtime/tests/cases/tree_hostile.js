// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=3
// expect: [DEBUG] neutral 10
// expect: [ERROR] adoptNode: a node cannot be under itself: the parent, or the host, is in its subtree or leads back up to it — not adopted
// expect: [DEBUG] cycle refused 0 2
// expect-re: ^\[WARN\] style: state blocks nested deeper than 32 levels are skipped
// expect-re: ^\[WARN\] style: state blocks nested deeper than 32 levels are skipped
// expect: [DEBUG] still running 12
// expect: [server] stopping after 3 frames
// reject: tree emit
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
var real = mk('text');
var bad = [1.5, NaN, -1, 1e12, 'abc', '0x1p', undefined, null, {}, [2.5]];
var neutral = 0;
bad.forEach(function (id) {
  T.destroy(id); T.insert(id, real, 0); T.insert(real, id, 0); T.remove(id, real); T.remove(real, id);
  T.setString(id, 'text', 'x'); T.setInt(id, 'k', 1); T.setFlags(id, 1); T.setStyle(id, 'opacity', 0.5);
  T.mergeStyle(id, { opacity: 0.5, $hovered: { opacity: 1 } }); T.setClass(id, 'c', true);
  T.setNodeTheme(id, { fg: 'red' }); T.setNodeTheme(id, 3);
  var answers = [T.parent(id), T.children(id).length, T.debugPaint(id), T.getTextValue(id),
                 T.isButtonPressed(id), T.isHovered(id), T.getBoundingClientRect(id)];
  if (JSON.stringify(answers) === '[0,0,"null","",false,false,null]') neutral++;
});
console.log('neutral', neutral);

var top = mk('column'), under = mk('row');
T.insert(top, under);
T.insert(under, top);
console.log('cycle refused', T.parent(top), T.parent(under));

var deep = { height: 12 }, at = deep;
for (var i = 0; i < 100000; ++i) { at.$deep = { width: i }; at = at.$deep; }
T.mergeStyle(top, deep);
var self = { opacity: 0.5 };
self.$self = self;
T.mergeStyle(top, self);
console.log('still running', 12);
