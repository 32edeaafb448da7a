// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [vuvozi-2d] createTilemap refused: a map of 2 x 2 tiles wants 4 tile values, the array holds 3 (a typed array of 4-byte elements, row 0 first)
// expect: [DEBUG] short 0
// expect: [vuvozi-2d] createTilemap refused: a map of 2 x 2 tiles wants 4 tile values, the array holds 0 (a typed array of 4-byte elements, row 0 first)
// expect: [DEBUG] missing 0
// expect: [vuvozi-2d] createTilemap refused: a map of 2 x 2 tiles wants 4 tile values, the array holds 0 (a typed array of 4-byte elements, row 0 first)
// expect: [DEBUG] plain array 0
// expect: [vuvozi-2d] createTilemap refused: a map of 0 x 3 tiles (want both sides above 0)
// expect: [DEBUG] no width 0
// expect: [vuvozi-2d] createTilemap refused: a map of 100000 x 100000 tiles wants 10000000000 tile values, the array holds 4 (a typed array of 4-byte elements, row 0 first)
// expect: [DEBUG] huge 0
// expect: [DEBUG] made true parent 0
// reject: [ERROR]
// A tilemap call that cannot make a map says why in one line and answers 0; a good one answers
// an entity id in no scene.
const v = _vuvozi2d;
const t = v.whiteTexture();
const tries = [
  ['short', [t, 2, 2, 1, 1, 1, 1, new Int32Array(3)]],
  ['missing', [t, 2, 2, 1, 1, 1, 1]],
  ['plain array', [t, 2, 2, 1, 1, 1, 1, [0, 0, 0, 0]]],
  ['no width', [t, 0, 3, 1, 1, 1, 1, new Int32Array(3)]],
  ['huge', [t, 100000, 100000, 1, 1, 1, 1, new Int32Array(4)]],
];
for (const [name, args] of tries) console.log(name, v.createTilemap(...args));
const map = v.createTilemap(t, 2, 2, 16, 16, 1, 1, new Int32Array([0, -1, -1, 0]));
console.log('made', map > 0, 'parent', v.getParent(map));
