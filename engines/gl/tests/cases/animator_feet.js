// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] animator 1 feet named undefined undefined undefined
// expect: [DEBUG] refused undefined undefined undefined
// expect: [DEBUG] bind after feet -1
// expect: [server] stopping after 3 frames
// reject: [ERROR]
// Naming the feet of an entity biped from a script: names with and without toes, back to
// automatic, too few arguments, non-string names and unknown or destroyed animators.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

function joint(name, parent, y) {
  const e = v.createEntity();
  v.setName(e.id, name);
  if (parent) v.setParent(e.id, parent, false);
  v.setPosition(e.id, 0, y, 0);
  return e.id;
}
const model = joint('model', 0, 0);
const hips = joint('Hips', model, 1);
for (const side of ['Left', 'Right']) {
  let parent = hips;
  for (const part of ['UpLeg', 'Leg', 'Foot', 'ToeBase']) parent = joint(side + part, parent, -0.3);
}
const a = v.animatorCreate(model);
console.log('animator', a, 'feet named', v.animatorSetFeet(a, 'RightFoot\nRightToeBase', 'LeftFoot'),
            v.animatorSetFeet(a, '', ''), v.animatorSetFeet(a, 'LeftFoot', 'NoSuchBone'));
v.animatorSetFeet(a, 'LeftFoot');
v.animatorSetFeet(a, 7, {});
console.log('refused', v.animatorSetFeet(a + 50, 'LeftFoot', 'RightFoot'), v.animatorSetFeet(),
            v.animatorSetFeet(0, '', ''));
v.animatorDestroy(a);
v.animatorSetFeet(a, 'LeftFoot', 'RightFoot');
console.log('bind after feet', v.animatorBind(a, 1, 0, 0));
