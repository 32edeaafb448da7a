// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=130
// env: VUVOZI_TWEEN_STATS=1
// expect-re: ^\[tween\] 1 anims · 1 tracks · writes \d+ \(skipped 0\) · value calls 0 · tick avg \d+ max \d+ us · ui write \d+ us/frame$
// reject: [ERROR]
// VUVOZI_TWEEN_STATS: one statistics line after 120 engine steps, here of one node's opacity tween.
var T = _vuvoziTree;
var scr = T.create('screen'), box = T.create('box');
T.insert(scr.id, box.id);
var program = new Float32Array([1, 0, 10000, 0, 1, 0, 1, 1, 0, 0,
    0, 0, 0, 0, 1, 0, 10000, 0, 2, -1,
    0, 0, 0, 0, 0, 0, 1, 1,
    1, 0, 0, 0, 0, 0, 1, 0]);
var tween = T.tweenCreate(program, ['opacity'], [box.id]);
T.tweenControl(tween.id, 0);
