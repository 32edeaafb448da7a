// env: VUVOZI_MAX_FRAMES=260
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [WARN] dynamicBoneCreate: unsupported settings blob (version 2)
// expect: [WARN] dynamicBoneCreate: blob / bone count mismatch
// expect: [DEBUG] refused 0 0
// expect: [DEBUG] particles 5 3
// expect: [DEBUG] lag over 1 cm true
// expect: [DEBUG] lengths held true
// expect: [DEBUG] settled true on particles true
// expect: [DEBUG] outside sphere true above floor true
// reject: [ERROR]
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

const defaults = [1, 0, 0, 0, 0, 0, 60, 1, 0, 0, 0, 0, 0, 1, 0, 0.5, 4, 0, 0, 0, 0, 0, 1, 0, 0];
function settings(n, bone) {
  const b = new Float32Array(28 + 7 * n);
  b.set([1, n, 7]);
  b.set(defaults, 3);
  for (let i = 0; i < n; i++) b.set(bone, 28 + 7 * i);
  return b;
}
function chainUnder(parent, n, step) {
  const bones = [];
  for (let i = 0; i < n; i++) {
    const e = v.createEntity();
    v.setParent(e.id, i === 0 ? parent : bones[i - 1], false);
    if (i > 0) v.setPosition(e.id, step[0], step[1], step[2]);
    bones.push(e.id);
  }
  return bones;
}
const pos = (id) => { const p = new Float32Array(3); v.getWorldPosition(id, p); return p; };
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// A hanging chain under an anchor that moves 1 m sideways over 60 frames.
const anchor = v.createEntity();
const bones = chainUnder(anchor.id, 4, [0, -0.25, 0]);
const hang = v.dynamicBoneCreate(anchor.id, new Uint32Array(bones), settings(4, [0.02, 0.1, 0.1, 9.8, 0, 0, 0]));

// Refused blobs: a version 2 blob and one float short.
const v2 = settings(4, [0.02, 0.1, 0.1, 9.8, 0, 0, 0]);
v2[0] = 2;
const short = settings(4, [0.02, 0.1, 0.1, 9.8, 0, 0, 0]).subarray(0, 55);
console.log('refused', v.dynamicBoneCreate(anchor.id, new Uint32Array(bones), v2),
            v.dynamicBoneCreate(anchor.id, new Uint32Array(bones), short));

// A second chain swinging down from the side onto a sphere and a floor.
const holder = v.createEntity();
v.setPosition(holder.id, 5, 0, 0);
const side = chainUnder(holder.id, 3, [0.2, 0, 0]);
const swing = v.dynamicBoneCreate(holder.id, new Uint32Array(side), settings(3, [0.03, 0, 0.05, 9.8, 0, 0, 0]));
v.dynamicBoneSetFloor(swing, 1, 0, -0.45, 0, 0, 1, 0);
const ball = v.createEntity();
v.setPosition(ball.id, 5.25, -0.2, 0);
const collider = v.dynamicBoneColliderCreate(ball.id, 0, 0, 0, 0, 0, 0, 0.12, 0);
v.dynamicBoneSetColliders(swing, new Uint32Array([collider]));

const out = new Float32Array(15);
let frame = 0, maxLag = 0, lengthsHeld = true, outside = true, above = true;
v.setEarlyUpdate(() => {
  if (frame < 60) v.setPosition(anchor.id, (frame + 1) / 60, 0, 0);
});
v.setLateUpdate(() => {
  frame++;
  if (frame === 1) {
    console.log('particles', v.dynamicBoneParticles(hang, out), v.dynamicBoneParticles(hang, new Float32Array(10)));
  }
  if (frame < 3) return;  // placed on the first step, simulated from the second
  v.dynamicBoneParticles(hang, out);
  const ax = pos(anchor.id)[0];
  maxLag = Math.max(maxLag, Math.abs(out[12] - ax));
  for (let i = 1; i < 4; i++) {
    if (Math.abs(dist(pos(bones[i]), pos(bones[i - 1])) - 0.25) > 1e-3) lengthsHeld = false;
  }
  const p = new Float32Array(12);
  v.dynamicBoneParticles(swing, p);
  for (let i = 1; i < 4; i++) {
    const q = [p[3 * i], p[3 * i + 1], p[3 * i + 2]];
    if (dist(q, [5.25, -0.2, 0]) < 0.12 + 0.03 - 1e-3) outside = false;
    if (q[1] < -0.45 + 0.03 - 1e-3) above = false;
  }
  if (frame === 245) {
    const animatedTip = [ax, -1, 0];
    let onParticles = true;
    for (let i = 0; i < 4; i++) {
      const d = dist(pos(bones[i]), [out[3 * i], out[3 * i + 1], out[3 * i + 2]]);
      if (d > 1e-3) onParticles = false;  // the bones' gravity stretch is a fraction of a mm
    }
    console.log('lag over 1 cm', maxLag > 0.01);
    console.log('lengths held', lengthsHeld);
    console.log('settled', dist([out[12], out[13], out[14]], animatedTip) < 1e-3, 'on particles', onParticles);
    console.log('outside sphere', outside, 'above floor', above);
  }
});
