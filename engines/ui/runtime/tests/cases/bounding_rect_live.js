// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=30
// expect: [DEBUG] row 0 [10,10,200,20] dump [0.00,0.00,200.00,20.00]
// expect: [DEBUG] row 1 [10,30,200,20] dump [0.00,20.00,200.00,20.00]
// expect: [DEBUG] row 2 [10,50,200,20] dump [0.00,40.00,200.00,20.00]
// expect: [DEBUG] list [10,10,200,60]
// expect: [DEBUG] hidden menu null item null
// expect: [DEBUG] shown menu [300,100,120,90] item [300,100,120,30]
// expect: [DEBUG] later menu [300,100,120,90] item [300,100,120,30] row [10,70,200,20]
// expect: [DEBUG] hidden again menu null item null
// expect: [DEBUG] detached null
// expect: [DEBUG] layer item [0,0,50,40]
// reject: [WARN]
// reject: [ERROR]
// A shown screen edited after it was presented answers the boxes it has now: rows inserted into
// it, a menu switched from display: none to flex, a node moved out; a node under display: none
// (and the hidden node itself) is not on display and answers null. debugDump's layout is the same
// box relative to the parent.
var T = _vuvoziTree, keep = [];
function mk(type, style) {
  var h = T.create(type); keep.push(h);
  if (style) T.mergeStyle(h.id, style);
  return h.id;
}
var rect = function (id) { return JSON.stringify(T.getBoundingClientRect(id)); };
function dumped(id) {
  var found = null;
  (function walk(n) { if (n.id === id) found = n; (n.children || []).forEach(walk); })(JSON.parse(T.debugDump()).roots[0].node);
  return found ? '[' + found.layout.map(function (v) { return v === null ? 'null' : v.toFixed(2); }).join(',') + ']' : 'none';
}
var screen = mk('screen', {padding: 10, alignItems: 'flex-start'});
var list = mk('box', {width: 200});
T.insert(screen, list, 0);
var menu = mk('box', {position: 'absolute', left: 300, top: 100, width: 120, display: 'none'});
var item = mk('box', {height: 30});
T.insert(menu, mk('box', {height: 30}), 0); T.insert(menu, mk('box', {height: 30}), 0); T.insert(menu, item, 0);
T.insert(screen, menu, 1);
T.open(0, screen, '', '', 0);
setTimeout(function () {
  // Rows inserted into the presented screen, read at once.
  var rows = [];
  for (var i = 0; i < 3; ++i) { rows.push(mk('box', {height: 20})); T.insert(list, rows[i], i); }
  rows.forEach(function (r, i) { console.log('row', i, rect(r), 'dump', dumped(r)); });
  console.log('list', rect(list));
  console.log('hidden menu', rect(menu), 'item', rect(item));
  T.setStyle(menu, 'display', 'flex');
  console.log('shown menu', rect(menu), 'item', rect(item));
  var late = mk('box', {height: 20});
  T.insert(list, late, 3);
  setTimeout(function () {
    console.log('later menu', rect(menu), 'item', rect(item), 'row', rect(late));
    T.setStyle(menu, 'display', 'none');
    console.log('hidden again menu', rect(menu), 'item', rect(item));
    T.remove(list, rows[0]);
    console.log('detached', rect(rows[0]));
    // A layer shown over every destination, edited while shown.
    var layer = mk('layer', {alignItems: 'flex-start'});
    T.setLayer(255, 0, layer);
    var badge = mk('box', {width: 50, height: 40});
    T.insert(layer, badge, 0);
    console.log('layer item', rect(badge));
  }, 160);
}, 20);
