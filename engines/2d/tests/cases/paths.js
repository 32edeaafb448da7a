// env: VUVOZI_MAX_FRAMES=4
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] no path 0 Float32Array
// expect: [DEBUG] points 3 0,0,10,0,10,10
// expect: [vuvozi-2d] setPath: 5 points for an array of 8 floats on entity 1 — ignored
// expect: [vuvozi-2d] setPath: -1 points for an array of 8 floats on entity 1 — ignored
// expect: [vuvozi-2d] path 1: setPath with a non-finite point — ignored
// expect: [DEBUG] kept 3 0,0,10,0,10,10
// expect: [vuvozi-2d] path 2: a second MOVE (a second subpath) — it and the verbs after it are dropped (one subpath per path)
// expect: [DEBUG] verbs 0,0,10,0
// expect: [DEBUG] quad 11 first 0 0 last 100 0
// expect: [vuvozi-2d] path 2: a verb past the end of the coordinates — it and the verbs after it are dropped (one subpath per path)
// expect: [vuvozi-2d] pathAddHole: 4 points for an array of 6 floats on entity 1 — ignored
// expect: [DEBUG] arc 5 -10,0
// expect: [DEBUG] drawn 4 frames
// reject: [ERROR]
const v = _vuvozi2d;
const say = (...a) => console.log(a.join(' '));
const e = v.createEntity().id;
const none = v.getPathPoints(e);
say('no path', none.length, none.constructor.name);

const square = new Float32Array([0, 0, 10, 0, 10, 10, 0, 0]);
v.setPath(e, square, 4, true);
let pts = v.getPathPoints(e);
say('points', pts.length / 2, Array.from(pts).join(','));
// Counts beyond the array or below 0, and non-finite points: refused, the outline stays.
v.setPath(e, square, 5, false);
v.setPath(e, square, -1, false);
v.setPath(e, new Float32Array([0, 0, NaN, 1, 2, 2]), 3, false);
pts = v.getPathPoints(e);
say('kept', pts.length / 2, Array.from(pts).join(','));

const MOVE = 0, LINE = 1, QUAD = 2, ARC = 4;
const w = v.createEntity().id;
v.setPathVerbs(w, new Uint8Array([MOVE, LINE, MOVE]), new Float32Array([0, 0, 10, 0, 5, 5]), false, 0);
say('verbs', Array.from(v.getPathPoints(w)).join(','));
v.setPathVerbs(w, new Uint8Array([MOVE, QUAD]), new Float32Array([0, 0, 50, 50, 100, 0]), false, 0.25);
pts = v.getPathPoints(w);
say('quad', pts.length / 2, 'first', pts[0], pts[1], 'last', pts[pts.length - 2], pts[pts.length - 1]);
v.setPathVerbs(w, new Uint8Array([MOVE, LINE]), new Float32Array([0, 0, 1]), false, 0);

// A hole's count beyond its array is refused; a valid hole, a fill, a stroke and an outline draw.
v.pathAddHole(e, new Float32Array([2, 2, 4, 2, 4, 4]), 4);
v.setPath(e, new Float32Array([-20, -20, 20, -20, 20, 20, -20, 20]), 4, true);
v.pathAddHole(e, new Float32Array([-5, -5, -5, 5, 5, 5]), 3);
v.setPathFill(e, true, 1, 0, 0, 1);
v.setPathStroke(e, 2, true, 1, 1, 1, 1, 1, 1);
v.setPathOutline(e, 1, 0, 0, 0, 1);
v.setPathAntialias(e, true);

const a = v.createEntity().id;
v.setPathVerbs(a, new Uint8Array([ARC]), new Float32Array([0, 0, 10, 10, 0, 0, 3 * Math.PI]), false, 100);
pts = v.getPathPoints(a);
say('arc', pts.length / 2, Math.round(pts[4]) + ',' + Math.round(pts[5]));

const scene = v.createScene();
v.addEntityToScene(scene, e);
v.addEntityToScene(scene, a);
v.openScene(scene);
let frames = 0;
for (let i = 0; i < 4; i++) {
    v.render(1000 + 16 * i);
    frames++;
}
say('drawn', frames, 'frames');
