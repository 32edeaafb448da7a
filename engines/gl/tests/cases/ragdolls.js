// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=400
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: version 2, this host reads version 3
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: 7 floats, shorter than its header of 16 floats
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: no settings record (a Float32Array is wanted)
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: 7 part records of 12 floats run past the end: they need 100 floats, the record has 99
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: part 3: its parent index 3 (float 52) is not below its own index
// expect: [ERROR] [ragdoll] ragdollCreate: 12 joint pair values for 7 parts: 2 a part are wanted (joint entity, then tip entity or 0, in a Uint32Array)
// expect: [DEBUG] refused 0 0 0 0 0 0 0 next id follows true
// expect: [DEBUG] created true body true out of range 0 three args false
// expect: [DEBUG] activated true active true
// expect: [DEBUG] fell true settled true above ground true bones kept true
// expect: [DEBUG] deactivated false pose kept true
// expect: [DEBUG] destroyed body 0
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);

const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 20, 1, 20, 0, 0);

// A generated figure: joint entities with their world positions and parents.
const layout = [
  ['hips', null, 0, 1.0, 0], ['spine', 'hips', 0, 1.25, 0], ['neck', 'spine', 0, 1.55, 0],
  ['head', 'neck', 0, 1.85, 0],
  ['lthigh', 'hips', 0.12, 0.95, 0], ['lknee', 'lthigh', 0.12, 0.5, 0], ['lankle', 'lknee', 0.12, 0.08, 0],
  ['rthigh', 'hips', -0.12, 0.95, 0], ['rknee', 'rthigh', -0.12, 0.5, 0], ['rankle', 'rknee', -0.12, 0.08, 0],
];
const model = v.createEntity();
v.setPosition(model.id, 0, 0.5, 0);
const joints = {};
const keep = [cam, ground, model];
for (const [name, parent, x, y, z] of layout) {
  const e = v.createEntity();
  keep.push(e);
  const p = parent ? layout.find((l) => l[0] === parent) : [0, 0, 0, 0, 0];
  v.setParent(e.id, parent ? joints[parent].id : model.id, false);
  v.setPosition(e.id, x - p[2], y - p[3], z - p[4]);
  joints[name] = e;
}
globalThis.keepAlive = keep;

// Parts: joint, tip, parent part, radius, swing, twist.
const parts = [
  ['hips', 'spine', -1, 0.12, 30, 10], ['spine', 'neck', 0, 0.11, 30, 15], ['neck', 'head', 1, 0.1, 30, 20],
  ['lthigh', 'lknee', 0, 0.07, 50, 15], ['lknee', 'lankle', 3, 0.055, 60, 10],
  ['rthigh', 'rknee', 0, 0.07, 50, 15], ['rknee', 'rankle', 5, 0.055, 60, 10],
];
const pairs = new Uint32Array(parts.length * 2);
const blob = new Float32Array(16 + 12 * parts.length);
blob.set([3, parts.length, 12, 0.8, 0.1, 0.3, 1, 1, 4, 0, 1, 200, 0.5, 0, 0, 0]);
parts.forEach(([joint, tip, parent, radius, swing, twist], i) => {
  pairs[2 * i] = joints[joint].id;
  pairs[2 * i + 1] = joints[tip].id;
  blob.set([parent, radius, 0, 0, swing, twist, 0, 0, 0, 0, 0, 0], 16 + 12 * i);
});

const worldY = (e) => {
  const p = new Float32Array(3);
  v.getWorldPosition(e.id, p);
  return p;
};
const bones = () => parts.map(([joint, tip]) => {
  const a = worldY(joints[joint]), b = worldY(joints[tip]);
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
});

let r = 0, frames = 0, restBones = null, restHips = null;
v.setLateUpdate(() => {
  frames++;
  if (frames === 1) {
    const bad = blob.slice();
    bad[0] = 2;
    const selfParent = blob.slice();
    selfParent[16 + 12 * 3] = 3;
    const refused = [
      v.ragdollCreate(model.id, pairs, bad),
      v.ragdollCreate(model.id, pairs, blob.slice(0, 7)),
      v.ragdollCreate(model.id, pairs, Array.from(blob)),
      v.ragdollCreate(model.id, pairs),
      v.ragdollCreate(model.id, pairs, blob.slice(0, blob.length - 1)),
      v.ragdollCreate(model.id, pairs, selfParent),
      v.ragdollCreate(model.id, pairs.slice(0, 12), blob),
    ];
    r = v.ragdollCreate(model.id, pairs, blob);
    const probe = v.ragdollCreate(model.id, pairs, blob);
    console.log('refused', ...refused, 'next id follows', probe === r + 1);
    v.ragdollDestroy(probe);
    console.log('created', r !== 0, 'body', v.ragdollBodyId(r, 0) !== 0, 'out of range',
                v.ragdollBodyId(r, parts.length), 'three args', v.ragdollActivate(r, 0, 0));
    restBones = bones();
  } else if (frames === 3) {
    v.ragdollSetDrive(r, 0, false);
    console.log('activated', v.ragdollActivate(r, 0, 0, 2.5), 'active', v.ragdollActive(r));
  } else if (frames === 330) {
    const ys = Object.values(joints).filter((e, i) => i !== 3).map((e) => worldY(e)[1]);
    const kept = bones().every((b, i) => Math.abs(b - restBones[i]) / restBones[i] < 0.05);
    restHips = worldY(joints.hips);
    console.log('fell', restHips[1] < 0.5, 'settled', !v.ragdollActive(r), 'above ground',
                ys.every((y) => y > -0.02), 'bones kept', kept);
    v.ragdollDeactivate(r, 0);
  } else if (frames === 340) {
    const p = worldY(joints.hips);
    console.log('deactivated', v.ragdollActive(r), 'pose kept', Math.abs(p[1] - restHips[1]) < 1e-4);
    v.ragdollDestroy(r);
    console.log('destroyed body', v.ragdollBodyId(r, 0));
  }
});
