// file: taps.txt=tap 10 20\ntap 400 300\n
// env: VUVOZI_SCRIPT={tmp}/taps.txt
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// env: VUVOZI_MAX_FRAMES=60
// expect: [DEBUG] touch [0,28,0,10,20,0]
// expect: [DEBUG] touch [0,29,0,10,20,0]
// expect: [DEBUG] touch [0,28,0,400,300,"box"]
// expect: [DEBUG] touch [0,29,0,400,300,"box"]
// expect: [script] end
// Automation taps on the view behind the UI: a 3D scene is open and a box collider five metres in
// front of its camera covers the view's centre, not its corner.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);
const box = v.createEntity();
v.setPosition(box.id, 0, 0, -5);
v.addEntityToScene(scene, box.id);
v.setColliderBox(box.id, 0, 0, 0, 1, 1, 1);
_vuvoziTree.setEmitter(function () {
    const a = [].slice.call(arguments);
    if (a[1] !== 28 && a[1] !== 29) return;
    if (a[5] === box.id) a[5] = 'box';
    console.log('touch', JSON.stringify(a));
});
