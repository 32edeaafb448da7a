// A new scene has no camera: the camera calls say so in one line each, a projection set before the
// camera is kept for it, and once attachCameraToAR gives the scene one they act without a line.
// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [ERROR] getCameraFov: scene 0 has no camera
// expect-once: [ERROR] setCameraMatrix: scene 0 has no camera
// expect: [WARN] setCameraProjection: scene 0 has no camera
// expect: [DEBUG] without a camera: fov 0
// expect: [DEBUG] with a camera: fov 50, camera placed at x 3
// expect-once: [ERROR] getCameraFov: scene 0 has no camera
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
v.openScene(scene);
const moved = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1]);
const fov = v.getCameraFov(scene, 0);
v.setCameraMatrix(scene, moved);
v.setCameraProjection(scene, 50, 0.1, 100);
console.log('without a camera: fov ' + fov);
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.setCameraMatrix(scene, moved);
const at = new Float32Array(3);
v.getWorldPosition(cam.id, at);
console.log('with a camera: fov ' + v.getCameraFov(scene, 0).toFixed(0) + ', camera placed at x ' + at[0]);
