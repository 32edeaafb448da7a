// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=200
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [DEBUG] prism on its cap began 1 ended 0
// expect: [DEBUG] lifted off began 1 ended 1
// A 12-corner prism landing on its cap and rocking onto it touches the ground on more corners than
// one contact manifold keeps: its contact with the ground begins once, lasts while it rests, and
// ends once when it is lifted off.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);

const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 20, 1, 20, 0, 0);
const corners = [];
for (let i = 0; i < 12; i++) {
  const a = 2 * Math.PI * i / 12;
  corners.push(0.25 * Math.cos(a), 0.25, 0.25 * Math.sin(a), 0.25 * Math.cos(a), -0.25, 0.25 * Math.sin(a));
}
const shape = v.physicsBuildMesh(new Float32Array(corners), new Uint32Array(0), true, 1, 1, 1);
const prism = v.createEntity();
const tilt = 0.1;
v.setPosition(prism.id, 0, 0.3 + 0.25 * Math.sin(tilt), 0);
v.setQuaternion(prism.id, Math.sin(tilt / 2), 0, 0, Math.cos(tilt / 2));
const body = v.physicsCreateBody(prism.id, shape, 2, 1, false, false);
globalThis.keepAlive = [cam, ground, prism];

let began = 0, ended = 0, frames = 0;
v.setOnPhysicsEvent((a, b, kind) => {
  if ((a === prism.id && b === ground.id) || (a === ground.id && b === prism.id)) kind === 0 ? began++ : ended++;
});
v.setLateUpdate(() => {
  ++frames;
  if (frames === 180) {
    console.log('prism on its cap began', began, 'ended', ended);
    v.physicsSetBodyPosition(body, 0, 5, 0);
  }
  if (frames === 190) console.log('lifted off began', began, 'ended', ended);
});
