// env: VUVOZI_MAX_FRAMES=60
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] refused 0 -1 0 true
// expect: [DEBUG] key 1.000 0.000 0.300
// expect: [DEBUG] blend 1.000
// expect: [DEBUG] events 4,5,1,4,5,1
// expect: [DEBUG] root true
// expect: [DEBUG] cut end finish 2,0,3
// expect: [DEBUG] rest 0.000 1.000
// expect: [server] stopping after 60 frames
// Animators over entity rigs, run by the host's frame step: key poses, blends, events, root
// motion, cuts and ends, rest on destroy, refused input.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);

function rig() {
  const model = v.createEntity(), hips = v.createEntity(), spine = v.createEntity();
  v.setName(hips.id, 'Hips');
  v.setName(spine.id, 'Spine');
  v.setParent(hips.id, model.id, false);
  v.setParent(spine.id, hips.id, false);
  v.setPosition(spine.id, 0, 0.3, 0);
  return {model: model, hips: hips, spine: spine, animator: v.animatorCreate(model.id)};
}
const s = Math.SQRT1_2;
const m16 = new Float32Array(16);

// A: loops a 0.32 s clip with events at 0.25 and 0.75, walking 2 m/s, root motion polled.
const A = rig();
const walk = v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 2, 0, 0.32, 0, 0, 0, 0, 0, 0.64]));
v.setClipEvents(walk, 0, new Float32Array([0.75, 0.25]));
v.animatorBind(A.animator, walk, 0, 0);
v.animatorSetRootMotion(A.animator, 'Hips', 0);
v.animatorPlay(A.animator, 0, true, 0, 0, 1, true);

// B: a spine turn seeked to its key at 0.5 s, at speed 0.
const B = rig();
const turn = v.createClipFromTracks('Spine', new Float32Array([1, 0, 1, 0, 4, 2, 0, 0.5, 0, 0, 0, 1, 0, 0, s, s]));
v.animatorBind(B.animator, turn, 0, 0);
v.animatorPlay(B.animator, 0, false, 0, 0, 0, true);
v.animatorSeek(B.animator, 0, 0.5);

// C: a 1D blend of two still poses at 0.25.
const C = rig();
const left = v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 1, 0, 0, 0, 0]));
const right = v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 1, 0, 4, 0, 0]));
v.animatorBind(C.animator, left, 0, 0);
v.animatorBind(C.animator, right, 0, 0);
v.animatorSetBlend(C.animator, 0, 1, new Uint16Array([0, 1]), new Float32Array([0, 1]), 0, 1, new Float32Array(0));
v.animatorSetBlendValue(C.animator, 0, 0.25, 0);

// D: a 0.1 s one-shot, cut after two frames, then played to its end.
const D = rig();
const shot = v.createClipFromTracks('Spine', new Float32Array([1, 0, 1, 0, 4, 1, 0.1, 0, 0, 0, 1]));
v.animatorBind(D.animator, shot, 0, 0);
v.animatorPlay(D.animator, 0, false, 0, 0, 1, true);

const codes = {};
v.setOnAnimatorEvent(function (a, slot, code) { (codes[a] = codes[a] || []).push(code); });

// Unknown ids and lying arrays change nothing.
v.animatorPlay(9999, 0, true, 0, 0, 1, true);
console.log('refused', v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 1e9, 0])),
            v.animatorBind(A.animator, 9999, 0, 0), v.animatorCreate(123456),
            v.animatorGetSlotTime(A.animator, 7) === 0);

let frame = 0;
v.setLateUpdate(function () {
  frame++;
  if (frame === 3) {
    v.getMatrix(B.spine.id, m16);
    console.log('key', m16[1].toFixed(3), m16[0].toFixed(3), m16[13].toFixed(3));
    v.getMatrix(C.hips.id, m16);
    console.log('blend', m16[12].toFixed(3));
    v.animatorStop(D.animator, -1, -1, 0);
  }
  if (frame === 5) v.animatorPlay(D.animator, 0, false, 0, 0, 1, true);
  if (frame === 45) {
    console.log('events', codes[A.animator].slice(0, 6).join(','));
    const out = new Float32Array(3);
    v.animatorGetRootMotion(A.animator, out);
    v.getMatrix(A.hips.id, m16);
    console.log('root', Math.abs(out[2] - 2 * (frame - 1) * 0.016) < 1e-3 && m16[14] === 0);
    console.log('cut end finish', codes[D.animator].join(','));
    v.animatorDestroy(B.animator);
    v.getMatrix(B.spine.id, m16);
    console.log('rest', m16[1].toFixed(3), m16[0].toFixed(3));
  }
});
