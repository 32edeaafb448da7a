// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=30
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] f1 pushed home 1 page 0
// expect: [DEBUG] f4 home 0.75 page 0.25 widget 1 flex
// expect: [DEBUG] f5 home 0.5 page 0.5 widget 1 flex
// expect: [DEBUG] f6 home 0.25 page 0.75 widget 1 flex
// expect: [DEBUG] f7 home 1 page 1 widget 1 flex
// expect: [DEBUG] f10 popped home 0 page 1
// expect: [DEBUG] f13 home 0.25 page 0.75 widget 1 flex
// expect: [DEBUG] f15 home 0.75 page 0.25 widget 1 flex
// expect: [DEBUG] f16 home 1 page 1 widget 1 flex
// expect: [DEBUG] f21 home 1 page 1 widget 1 flex
// expect: [DEBUG] f24 home 1 page 1 widget 0.5 flex
// expect: [DEBUG] f26 home 1 page 1 widget 1 none
// expect: [DEBUG] events f0:[1,18,0,1] f1:[1,19,0,1] f1:[2,18,0,2] f1:[0,27,0,2] f10:[2,19,0,2] f10:[1,18,0,1] f10:[0,27,0,1] f15:[2,30] f21:[3,36,0]
// reject: [WARN]
// reject: [ERROR]
// A 64 ms cross-fade pushed and popped back, sampled each 16 ms frame before the tween step: the
// entering screen shows its start value at once, plays from the next frame, and both screens show
// their styled opacity once the run has ended; the popped screen is detached (event 30) only when
// its exit has ended. A widget hidden by its style keeps "flex" while its exit plays.
var T = _vuvoziTree, keep = [], events = [], frame = 0;
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
function paint(id) { return JSON.parse(T.debugPaint(id)); }
function op(id) { return +paint(id).opacity.toFixed(4); }
// Opacity tracks [slot, from, to] over 64 ms.
function prog(tracks) {
    var p = [1, 0, 64, 0, 1, 0, 1, tracks.length, 0, 0];
    tracks.forEach(function (t) {
        p.push(0, t[0], 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, t[1], 1, 0, 0, 0, 0, 0, 1, t[2]);
    });
    return new Float32Array(p);
}
T.setEmitter(function () { events.push('f' + frame + ':' + JSON.stringify([].slice.call(arguments))); });
var fade = T.defineTransition(prog([[0, 0, 1], [1, 1, 0]]), ['opacity'], [0, 1], 1);
var pose = T.defineTransition(prog([[0, 0, 1], [1, 1, 0]]), ['opacity'], [2, 3], 1);
var home = mk('screen'), page = mk('screen'), w = mk('widget');
T.routerOpen(0, home);
T.insert(home, w);
T.setWidgetPose(w, pose);
var steps = {
    1: function () { T.routerPush(0, page, '', '', fade, fade); return ' pushed home ' + op(home) + ' page ' + op(page); },
    10: function () { T.routerPop(-1); return ' popped home ' + op(home) + ' page ' + op(page); },
    20: function () { T.setStyle(w, 'display', 'none'); return ' hidden'; },
};
function tick() {
    ++frame;
    if (steps[frame]) console.log('f' + frame + steps[frame]());
    else console.log('f' + frame, 'home', op(home), 'page', op(page), 'widget', op(w), paint(w).display);
    if (frame < 27) setTimeout(tick, 16);
    else console.log('events ' + events.filter(function (e) { return e.indexOf(',26,') < 0; }).join(' '));
}
setTimeout(tick, 16);
