// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=24
// expect: [DEBUG] node start 1
// expect: [DEBUG] node half 0.75
// expect: [DEBUG] flip start 1
// expect: [DEBUG] flip endless 0.5
// expect: [DEBUG] flip half 0.75
// expect: [DEBUG] flip back from 0.75
// expect: [DEBUG] node committed 0.5 inline reset 1
// expect: [DEBUG] flip cut short 0.5
// expect: [DEBUG] flip end 0.5
// expect: [DEBUG] detached held true true
// expect: [DEBUG] reattached 0
// reject: [WARN]
// reject: [ERROR]
// Tweens of tree nodes' style values, by script and by class flips with a timing.
var T = _vuvoziTree, keep = [];
function mk(type, parent) {
    var h = T.create(type);
    keep.push(h);
    if (parent) T.insert(parent, h.id);
    return h.id;
}
function opacity(id) { return +JSON.parse(T.debugPaint(id)).opacity.toFixed(4); }
// A linear opacity tween of one node over 160 ms: `from` null captures the node's value.
function fade(id, from, to, commit) {
    var key0 = from === null ? [0, 0, 0, 0, 0, 0, 0, 0] : [0, 0, 0, 0, 0, 0, 1, from];
    return T.tweenCreate(new Float32Array([1, 0, 160, 0, 1, 0, 1, 1, 0, 0,
        0, 0, 0, 0, 1, 0, 160, commit ? 1 : 0, 2, -1].concat(key0, [1, 0, 0, 0, 0, 0, 1, to])),
        ['opacity'], [id]).id;
}
function at(ms, fn) { setTimeout(fn, ms); }

var scr = mk('screen');
var box = mk('box', scr);
var flip = mk('box', scr);
var parent = mk('box', scr), held = mk('box', parent);
var moved = mk('box', scr);
var cut = mk('box', scr);

// Captured at 1, half-way at 0.75, committed at 0.5 into the inline layer.
var done = {}, ticks = {};
T.registerTweenEvent(function (id, kind, target, lane) {
    if (kind === 1 && done[id]) done[id]();
    if (kind === 2 && ticks[lane]) ticks[lane]();
});
var a = fade(box, null, 0.5, true);
done[a] = function () {
    var committed = opacity(box);
    T.setStyle(box, 'opacity', null);
    console.log('node committed', committed, 'inline reset', opacity(box));
};
T.tweenControl(a, 0);
console.log('node start', opacity(box));
T.tweenSeek(a, 80);
console.log('node half', opacity(box));

// A class flip with a 160 ms timing: the default ease-in-out is half-way at half the time. A
// script value counting the milliseconds, started with it, says when.
T.mergeStyle(flip, { opacity: 1, $on: { opacity: 0.5, duration: 160 } });
T.setClass(flip, 'on', true);
T.tweenControl(T.tweenCreate(new Float32Array([1, 0, 160, 0, 1, 0, 1, 1, 0, 0,
    6, 0, 0, 0, 1, 0, 160, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 160]), ['ms'], [1]).id, 0);
console.log('flip start', opacity(flip));
var back = mk('box', scr);
T.mergeStyle(back, { opacity: 1, $on: { opacity: 0.5, duration: 160 } });
T.setClass(back, 'on', true);
// A timing the engine cannot run shows the flipped value at once.
var endless = mk('box', scr);
T.mergeStyle(endless, { opacity: 1, $on: { opacity: 0.5, duration: Infinity } });
T.setClass(endless, 'on', true);
console.log('flip endless', opacity(endless));
ticks[80] = function () {
    console.log('flip half', +opacity(flip).toFixed(3));
    // Flipping back mid-way starts from the value showing, not from the styled one.
    T.setClass(back, 'on', false);
    console.log('flip back from', +opacity(back).toFixed(3));
};
ticks[160] = function () { console.log('flip end', opacity(flip)); };

// A subtree removed and not put back stops at the frame's end; one put back keeps going.
var h = fade(held, 1, 0, false), m = fade(moved, 1, 0, false);
T.tweenControl(h, 0);
T.tweenControl(m, 0);
at(40, function () {
    T.remove(scr, parent);
    T.remove(scr, moved);
    T.insert(scr, moved);
});
at(120, function () {
    var v = opacity(held);
    at(60, function () { console.log('detached held', v > 0 && v < 1, v === opacity(held)); });
});
at(200, function () { console.log('reattached', opacity(moved)); });

// A flip cut short by removal shows its styled value, not a mid-animation one.
T.mergeStyle(cut, { opacity: 1, $on: { opacity: 0.5, duration: 160 } });
T.setClass(cut, 'on', true);
at(60, function () { T.remove(scr, cut); });
at(120, function () { console.log('flip cut short', opacity(cut)); });
