// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=14
// expect: [DEBUG] value 7 0
// expect: [DEBUG] value 7 10
// expect: [DEBUG] value 7 20
// expect: [DEBUG] value 7 30
// expect: [DEBUG] value 7 40
// expect: [DEBUG] value 7 50
// expect: [DEBUG] value 7 60
// expect: [DEBUG] value 7 70
// expect: [DEBUG] value 7 80
// expect: [DEBUG] value 7 90
// expect: [DEBUG] value 7 100
// expect: [DEBUG] finished 1
// reject: [DEBUG] finished 2
// reject: [ERROR]
// A 160 ms linear tween of a script value: its start value arrives before tweenControl returns,
// then one value per 16 ms frame and one finished event.
var T = _vuvoziTree;
var finished = 0;
T.registerTweenEvent(function (id, kind, a, b) {
    if (kind === 2) console.log('value', a, +b.toFixed(4));
    if (kind === 1) console.log('finished', ++finished);
});
var program = new Float32Array([
    1, 0, 160, 0, 1, 0, 1, 1, 0, 0,      // header: 160 ms, one track
    6, 0, 0, 0, 1, 0, 160, 0, 2, -1,     // script value of slot 0, one lane, two keys
    0, 0, 0, 0, 0, 0, 1, 0,
    1, 0, 0, 0, 0, 0, 1, 100]);
var h = T.tweenCreate(program, ['v'], [7]);
T.tweenControl(h.id, 0);
