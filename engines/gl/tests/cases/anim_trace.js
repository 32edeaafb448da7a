// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_ANIM_TRACE=1
// expect-re: ^\[INFO\] \[anim\] f=1 id=1 ph=-?[0-9.e+-]+( SWITCH)? c=[.L][.R] slide=\S+/\S+ foot=\S+/\S+ hips=\S+,\S+ root=\S+,\S+ velOff=\S+ sw\(shown=\S+ new=\S+\) lock=\S+/\S+ feet=-?\d+ over=\S+/\S+ res=\S+/\S+ sole=\S+/\S+ footY=\S+/\S+$
// expect-re: ^\[INFO\] \[anim\] f=2 id=1 ph=-1 c=\.\. 
// expect: [server] stopping after 3 frames
// With VUVOZI_ANIM_TRACE set every evaluated animator prints one statistics line per pass.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const model = v.createEntity(), hips = v.createEntity();
v.setName(hips.id, 'Hips');
v.setParent(hips.id, model.id, false);
const a = v.animatorCreate(model.id);
v.animatorBind(a, v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 0, 2])), 0, 0);
v.animatorPlay(a, 0, true, 0, 0, 1, true);
