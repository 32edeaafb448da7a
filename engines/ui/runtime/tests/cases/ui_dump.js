// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=4
// expect: [DEBUG] before open {"roots":[]}
// expect-re: ^\[DEBUG\] roots 1 screen$
// expect-re: ^\[DEBUG\] box \{"id":2,"type":"box","name":"say \\"hi\\"\\tnow \\u0001","flags":1,"layout":\[0\.00,0\.00,120\.00,40\.00\],"paint":\{
// expect: [DEBUG] items a,b
// expect: [server] stopping after 4 frames
// reject: tree emit
// The displayed UI as debugDump answers it: nothing before a screen is presented, then the screen
// with its children; escapes in names and a laid-out box.
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
console.log('before open', T.debugDump());
var screen = mk('screen'), box = mk('box'), list = mk('vlist');
T.setString(box, 'name', 'say "hi"\tnow \u0001');
T.setFlags(box, 1);
T.setStyle(box, 'width', 120); T.setStyle(box, 'height', 40);
T.insert(screen, box, 0); T.insert(screen, list, 1);
T.vlistInit(list); T.vlistSetKeys(list, ['a', 'b', 'c'], [10, 10, 10]);
['b', 'a'].forEach(function (k) {
  var n = mk('box'); T.setString(n, 'name', k); T.setStyle(n, 'height', 10); T.vlistMount(list, k, n);
});
T.open(0, screen, '', '', 0);
setTimeout(function () {
  var text = T.debugDump(), d = JSON.parse(text);
  console.log('roots', d.roots.length, d.roots[0].kind);
  var start = text.indexOf('{"id":2,');
  console.log('box', text.substr(start, text.indexOf('"paint":{', start) + 9 - start));
  console.log('items', d.roots[0].node.children[1].items.map(function (i) { return i.name; }).join());
}, 20);
