// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=20
// expect: [DEBUG] sought 50 50
// expect: [DEBUG] clamped 200 200 0
// expect: [DEBUG] position 1,2,3
// expect: [DEBUG] paused 0 0
// expect: [DEBUG] events [[true,1,0]]
// expect: [DEBUG] resumed 48 true
// expect: [DEBUG] cancelled []
// reject: [ERROR]
// Seeking, finishing, cancelling, pausing and resuming through the tween rows, on a 3D entity.
var T = _vuvoziTree, v = _vuvozi;
var events = [];
T.registerTweenEvent(function (id, kind, a) { if (kind !== 2) events.push([id, kind, a]); });
v.createEngine();
var e = v.createEntity();
function positionTween(duration) {
    return T.tweenCreate(new Float32Array([
        1, 0, duration, 0, 1, 0, 1, 1, 0, 0,
        1, 0, 0, 5, 3, 0, duration, 0, 2, -1,
        0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 1, 1, 2, 3]), ['position'], [e.id]);
}
var a = positionTween(200);
T.tweenControl(a.id, 0);
T.tweenSeek(a.id, 50);
console.log('sought', T.tweenGetTime(a.id), T.tweenGetElapsed(a.id));
T.tweenSeek(a.id, 1000);  // clamps to the end and does not finish
console.log('clamped', T.tweenGetTime(a.id), T.tweenGetElapsed(a.id), events.length);
T.tweenControl(a.id, 4);
var out = new Float32Array(3);
v.getWorldPosition(e.id, out);
console.log('position', Array.from(out).join());

var b = positionTween(1000);
T.tweenControl(b.id, 0);
T.tweenControl(b.id, 3);  // cancelled: no finished event

var c = positionTween(1000);
T.tweenControl(c.id, 0);
T.tweenControl(c.id, 1);
setTimeout(function () {
    console.log('paused', T.tweenGetTime(c.id), T.tweenGetElapsed(c.id));
    console.log('events', JSON.stringify(events.map(function (x) { return [x[0] === a.id, x[1], x[2]]; })));
    T.tweenSeek(c.id, 48);
    console.log('resumed', T.tweenGetTime(c.id), true);
    T.tweenControl(c.id, 2);
}, 48);
setTimeout(function () {
    var t = T.tweenGetTime(c.id);
    if (!(t > 48 && t % 16 === 0)) console.log('not advancing', t);
    events = [];
    T.tweenControl(c.id, 3);
    setTimeout(function () { console.log('cancelled', JSON.stringify(events)); }, 48);
}, 120);
