// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=10
// expect: [DEBUG] value 0
// expect: [DEBUG] call 0
// expect: [DEBUG] value 6.25
// expect: [DEBUG] value 25
// expect: [DEBUG] call 1
// expect: [DEBUG] value 56.25
// expect: [DEBUG] value 100
// expect: [DEBUG] call 2
// expect: [DEBUG] finished
// reject: [ERROR]
// inQuad over 64 ms after a 32 ms delay, with calls at 0, 32 and 64: the start value shows during
// the delay, and every call fires in order before the finished event.
var T = _vuvoziTree;
T.registerTweenEvent(function (id, kind, a, b) {
    if (kind === 0) console.log('call', a);
    if (kind === 1) console.log('finished');
    if (kind === 2) console.log('value', +b.toFixed(4));
});
var program = new Float32Array([
    1, 0, 64, 32, 1, 0, 1, 1, 3, 0,      // 64 ms after 32 ms, one track, three call times
    0, 32, 64,
    6, 0, 0, 0, 1, 0, 64, 0, 2, -1,
    0, 1, 4, 0, 0, 0, 1, 0,              // ease 1 (named curve) 4: inQuad
    1, 0, 0, 0, 0, 0, 1, 100]);
T.tweenControl(T.tweenCreate(program, ['v'], [1]).id, 0);
