// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=4
// expect: [ERROR] tree: setLayer(255, 1) refused: the layer node is the third argument, setLayer(255, 0, layer); setLayer(255, 0, 0) unbinds the app layer
// expect: [DEBUG] setLayer(255, layer) roots []
// expect: [ERROR] tree: setLayer(7, 0, 1) refused: 7 is no destination kind (0 screen, 1 3D scene, 2 2D scene, 3 native view, 255 over every destination)
// expect: [DEBUG] setLayer(7, 0, layer) roots []
// expect: [DEBUG] setLayer(255, 0, layer) roots ["layer"] badge [0,0,50,40]
// expect: [ERROR] tree: setLayer(255, 1) refused: the layer node is the third argument, setLayer(255, 0, layer); setLayer(255, 0, 0) unbinds the app layer
// expect: [DEBUG] setLayer(255, layer) again roots ["layer"]
// expect: [DEBUG] setLayer(255, 0, 0) roots []
// expect: [DEBUG] setLayer(0, screen, layer) roots ["screen","layer"]
// reject: [WARN]
// A layer call with the layer in the wrong place is refused with one line naming the call and its
// values, and changes nothing; the calls the reference gives work.
var T = _vuvoziTree, keep = [];
function mk(type, style) {
  var h = T.create(type); keep.push(h);
  if (style) T.mergeStyle(h.id, style);
  return h.id;
}
var layer = mk('layer', {alignItems: 'flex-start'});
var badge = mk('box', {width: 50, height: 40});
T.insert(layer, badge, 0);
var screen = mk('screen');
function roots() { return JSON.stringify(JSON.parse(T.debugDump()).roots.map(function (r) { return r.kind; })); }
T.setLayer(255, layer);
console.log('setLayer(255, layer) roots', roots());
T.setLayer(7, 0, layer);
console.log('setLayer(7, 0, layer) roots', roots());
T.setLayer(255, 0, layer);
console.log('setLayer(255, 0, layer) roots', roots(), 'badge', JSON.stringify(T.getBoundingClientRect(badge)));
T.setLayer(255, layer);
console.log('setLayer(255, layer) again roots', roots());
T.setLayer(255, 0, 0);
console.log('setLayer(255, 0, 0) roots', roots());
T.open(0, screen, '', '', 0);
T.setLayer(0, screen, layer);
console.log('setLayer(0, screen, layer) roots', roots());
