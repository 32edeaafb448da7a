// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=30
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] events [0,26,800,600] [1,18,0,1] [1,19,0,1] [2,18,0,2] [0,27,0,2] [3,36,0] [3,36,1] [2,19,0,2] [1,18,0,1] [0,27,0,1] [2,30] [1,19,0,1] [0,18,3,7] [0,19,3,7] [1,18,0,1]
// reject: [WARN]
// reject: [ERROR]
// reject: [nav]
// A stack of two screens, a widget that hides and shows, a pop, a native view and the stack
// brought back: the emitter sees each step in order, the start-up resize first.
var T = _vuvoziTree, keep = [], events = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
function at(ms, fn) { setTimeout(fn, ms); }
T.setEmitter(function () { events.push(JSON.stringify([].slice.call(arguments))); });

var home = mk('screen'), page = mk('screen'), w = mk('widget'), box = mk('box');
T.insert(home, box);
T.routerOpen(0, home);
T.routerPush(0, page);
T.insert(page, w);
at(32, function () { T.setStyle(w, 'display', 'none'); });
at(64, function () { T.setStyle(w, 'display', 'flex'); });
at(96, function () { T.routerPop(-1); });
at(128, function () { T.open(3, 7, 'map', ''); });
at(160, function () { T.routerRestore(); });
at(224, function () { console.log('events ' + events.join(' ')); });
