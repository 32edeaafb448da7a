// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] ids 1 2 3
// expect: [DEBUG] order 4,2,3
// expect: [ERROR] tree: insert() into a text: a video cannot be inside a text, only a text or an image can (an inline run) — put the text and the video side by side in a row
// expect: [ERROR] tree: insert() of a text into its own run
// expect: [DEBUG] runs 6,7 parent 5
// expect: [DEBUG] TypeError: _vuvoziTree.create: a type is required
// expect: [DEBUG] freed [0,31,[4,2,3]]
// expect: [DEBUG] reused 3,2
// expect: [DEBUG] paint string null
// expect: [DEBUG] host [800,600] null false null false
// expect: [server] toast: hello
// expect: [DEBUG] font loaded
// reject: [WARN]
var T = _vuvoziTree, keep = [], events = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
T.setEmitter(function () { events.push(JSON.stringify([].slice.call(arguments))); });

var a = mk('column'), b = mk('row'), c = mk('row');
console.log('ids', a, b, c);
var d = mk('row');
T.insert(a, b);
T.insert(a, c, 99);
T.insert(a, d, -5);
console.log('order', T.children(a).join());

var para = mk('text'), run1 = mk('text'), img = mk('image'), vid = mk('video');
T.insert(para, run1);
T.insert(para, img, 1);
T.insert(para, vid);
T.insert(run1, para);
console.log('runs', T.children(para).join(), 'parent', T.parent(img));

try { T.create(''); } catch (e) { console.log(e.name + ': ' + e.message); }

T.destroy(a);
console.log('freed', events.join(' '));
console.log('reused', [mk('box'), mk('box')].join());

T.setStyle(para, 'opacity', 0.5);
T.mergeStyle(para, { color: 'red', $sel: { color: 'blue' } });
T.setClass(para, 'sel', true);
console.log('paint', typeof T.debugPaint(para), T.debugPaint(999));

console.log('host', JSON.stringify(T.getDisplaySize()), JSON.stringify(T.getBoundingClientRect(para)),
            T.isButtonPressed(para), T.debugInput(1, 0, 0, 0, 0, ''), T.preloadImage('a.png'));
T.toast('hello');
T.registerFont('Sans', 'fonts/sans.ttf', undefined, undefined, function () { console.log('font loaded'); });
