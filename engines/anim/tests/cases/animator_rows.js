// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] create true 0
// expect: [DEBUG] bind 0 0 -1 1
// expect: [DEBUG] slot 70000 plays 4464 1 0
// expect: [DEBUG] seek 0.5 0.5
// expect: [DEBUG] root 0,0,0
// expect: [server] stopping after 2 frames
// Animator rows without a frame step: creation, binding, the uint16 slot, refused values.
const v = _vuvozi;
v.createEngine();
const model = v.createEntity(), hips = v.createEntity();
v.setName(hips.id, 'Hips');
v.setParent(hips.id, model.id, false);
const a = v.animatorCreate(model.id);
console.log('create', a > 0, v.animatorCreate(424242));
const set = v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 0, 2]));
console.log('bind', v.animatorBind(a, set, 0), v.animatorBind(a, set, 0, 0), v.animatorBind(a, 999, 0, 0),
            v.animatorBoundTracks(a, 0));
for (let i = 1; i <= 4464; ++i) v.animatorBind(a, set, 0, 0);
v.animatorPlay(a, 70000, true, 0, 0, 1, true);
console.log('slot 70000 plays', 70000 & 0xffff, v.animatorGetSlotWeight(a, 4464), v.animatorGetSlotWeight(a, 0));
v.animatorSeek(a, 0, 0.5);
v.animatorSeek(a, 0, NaN);
v.animatorSeek(a, 0, Infinity);
console.log('seek', v.animatorGetSlotTime(a, 0), v.animatorGetSlotTime(a, 65536));
const out = new Float32Array(3);
v.animatorGetRootMotion(a, out);
console.log('root', Array.from(out).join(','));
v.animatorDestroy(a);
v.animatorDestroy(a);
