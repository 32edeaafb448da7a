// env: VUVOZI_MAX_FRAMES=4
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] chains 1 2 3 refused 0 0 0
// expect: [WARN] [Animator] socket 'hand': the joint is no bone of this animator
// expect: [DEBUG] foot on target true lengths kept true knee towards pole true
// expect: [DEBUG] stretched 0.7950
// expect: [DEBUG] aim left 60.0
// expect: [DEBUG] aim left 75.0
// expect: [DEBUG] reused 2 state false
// expect: [server] stopping after 4 frames
// reject: [ERROR]
// IK chains on an entity rig through the script rows: a foot on a target entity with the knee
// towards a pole entity, a stretched leg, an aim chain's limit, slot reuse and refusals.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

function joint(name, parent, x, y, z) {
  const e = v.createEntity();
  v.setName(e.id, name);
  if (parent) v.setParent(e.id, parent, false);
  v.setPosition(e.id, x, y, z);
  return e.id;
}
const model = joint('model', 0, 0, 0, 0);
const hips = joint('hips', model, 0, 1, 0);
const thighL = joint('thighL', hips, 0.1, 0, 0), shinL = joint('shinL', thighL, 0, -0.4, 0.01);
const footL = joint('footL', shinL, 0, -0.4, -0.01);
const thighR = joint('thighR', hips, -0.1, 0, 0), shinR = joint('shinR', thighR, 0, -0.4, 0.01);
const footR = joint('footR', shinR, 0, -0.4, -0.01);
const head = joint('head', hips, 0, 0.6, 0);
const target = joint('target', 0, 0.3, 0.5, 0.1), pole = joint('pole', 0, -1, 0.7, 0);
const stray = joint('stray', 0, 0, 0, 0);

const a = v.animatorCreate(model);
const legL = v.animatorIkCreate(a, 0, footL), legR = v.animatorIkCreate(a, 0, footR);
const aim = v.animatorIkCreate(a, 1, head);
console.log('chains', legL, legR, aim, 'refused', v.animatorIkCreate(a, 0, hips),
            v.animatorIkCreate(a, 0, stray), v.animatorIkCreate(a + 9, 1, head));
v.animatorIkNodes(a, legL, target, pole, 0);
const params = (values) => {
  const p = new Float32Array([0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1, 80, 1, 0.05, 0]);
  for (const [i, x] of values) p[i] = x;
  return p;
};
v.animatorIkSet(a, legR, params([[0, -0.1], [1, 0], [2, 0]]));  // 1 m below the right hip
v.animatorIkSet(a, aim, params([[0, 5], [1, 1.6], [2, 0], [16, 30]]));
v.animatorSetSocket(a, '', 'hand', stray, 0, new Float32Array([0, 0.1, 0, 0, 0, 0, 1]));
v.animatorSetSocket(a, '', 'hand', head, stray, new Float32Array(3));  // short offset: none
v.animatorIkSet(a, 99, new Float32Array(20));
v.animatorIkNodes(a, 99, 1, 2, 3);

const pos = (id) => { const p = new Float32Array(3); v.getWorldPosition(id, p); return p; };
const dist = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
const state = new Float32Array(4);
let frame = 0;
v.setEarlyUpdate(() => {
  frame++;
  if (frame === 2) {
    const onTarget = dist(pos(footL), pos(target)) < 1e-4;
    const kept = Math.abs(dist(pos(shinL), pos(thighL)) - Math.hypot(0.4, 0.01)) < 1e-5 &&
                 Math.abs(dist(pos(footL), pos(shinL)) - Math.hypot(0.4, 0.01)) < 1e-5;
    console.log('foot on target', onTarget, 'lengths kept', kept, 'knee towards pole',
                pos(shinL)[0] < Math.min(pos(thighL)[0], pos(footL)[0]));
    // Hip to foot as for two 0.4 m bones: their reach less the 5 mm margin.
    console.log('stretched', (dist(pos(footR), pos(thighR)) - 2 * Math.hypot(0.4, 0.01) + 0.8).toFixed(4));
    v.animatorIkState(a, aim, state);
    console.log('aim left', (state[0] * 180 / Math.PI).toFixed(1));
    v.setQuaternion(head, 0, 0, 0, 1);
    v.animatorIkSet(a, aim, params([[0, 5], [1, 1.6], [2, 0], [16, 30], [7, 0.5]]));
  }
  if (frame === 3) {
    v.animatorIkState(a, aim, state);
    console.log('aim left', (state[0] * 180 / Math.PI).toFixed(1));
    v.animatorIkDestroy(a, legR);
    const gone = v.animatorIkState(a, legR, state);
    console.log('reused', v.animatorIkCreate(a, 0, footR), 'state', gone);
  }
});
