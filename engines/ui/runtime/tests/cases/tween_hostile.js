// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=3
// expect: [DEBUG] plain array 0
// expect: [DEBUG] Float64Array 0
// expect: [DEBUG] nine floats 0
// expect: [DEBUG] 1e9 tracks over key count -1 0
// expect: [DEBUG] 1e9 tracks over key count -2 0
// expect: [DEBUG] NaN tracks 0
// expect: [DEBUG] NaN keys 0
// expect: [DEBUG] overrun 0
// expect: [ERROR] tweenCreate: 4e+09 strings is not a count of at most 65536
// expect: [DEBUG] 4e9 strings 0 0
// expect: [DEBUG] shadow of 10 lanes null
// expect: [DEBUG] no node: object
// expect: [DEBUG] too few 0 0 undefined
// expect: [DEBUG] callbacks 1
// reject: [ERROR] tweenCreate: a program
// Programs and arguments no script should send: each is refused at once, before the engine reads
// anything it does not have.
var T = _vuvoziTree;
function header(tracks) { return [1, 0, 100, 0, 1, 0, 1, tracks, 0, 0]; }
function track(kind, lanes, keys) { return [0, 0, 0, kind, lanes, 0, 100, 0, keys, -1]; }
var ok = header(1).concat(track(0, 1, 1), [0, 0, 0, 0, 0, 0, 1, 5]);
console.log('plain array', T.tweenCreate(ok, [], []));
console.log('Float64Array', T.tweenCreate(new Float64Array(ok), [], []));
console.log('nine floats', T.tweenCreate(new Float32Array(9), [], []));
console.log('1e9 tracks over key count -1', T.tweenCreate(new Float32Array(header(1e9).concat(track(0, 1, -1))), [], []));
console.log('1e9 tracks over key count -2', T.tweenCreate(new Float32Array(header(1e9).concat(track(0, 1, -2))), [], []));
console.log('NaN tracks', T.tweenCreate(new Float32Array(header(NaN).concat(track(0, 1, 0))), [], []));
console.log('NaN keys', T.tweenCreate(new Float32Array(header(1).concat(track(0, 1, NaN))), [], []));
console.log('overrun', T.tweenCreate(new Float32Array(header(2).concat(track(0, 1, 0))), [], []));
var conversions = 0;
var huge = { length: 4e9, get 0() { ++conversions; return 'x'; } };
console.log('4e9 strings', T.tweenCreate(new Float32Array(ok), huge, []), conversions);
var shadow = header(1).concat(track(12, 10, 0));
console.log('shadow of 10 lanes', T.tweenCreate(new Float32Array(shadow), [], []));
// A UI target that names no node: the tween exists and writes nowhere.
var loose = T.tweenCreate(new Float32Array(ok), ['opacity'], ['not a node']);
console.log('no node:', typeof loose);
T.tweenControl(loose.id);  // one argument: nothing
console.log('too few', T.tweenGetTime(), T.tweenGetElapsed(), T.tweenControl());
var calls = 0;
function f() { ++calls; }
T.registerTweenEvent(f);
T.registerTweenEvent(f);
T.tweenControl(loose.id, 4);
setTimeout(function () {
    console.log('callbacks', calls);
    T.registerTweenEvent(undefined);
    T.tweenControl(T.tweenCreate(new Float32Array(ok), [], []).id, 4);
}, 16);
setTimeout(function () { if (calls !== 1) console.log('called after removal', calls); }, 32);
