// env: VUVOZI_MAX_FRAMES=40
// env: VUVOZI_FIXED_DT=16
// file: bin/runtime/a.js=// sdk: 2.0\nvar v = _vuvozi, u = _vuvoziApp.launchUrl() || '';\nv.createEngine();\nv.createScene();\nvar cam = v.createEntity();\nv.attachCameraToAR(0, cam.id);\nv.openScene(0);\nvar m = v.createEntity();\nv.setMesh(m.id, 0, new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]), new Float32Array(9), new Uint16Array([0, 1, 2]), new Float32Array(6), 4);\nv.addEntityToScene(0, m.id);\nconsole.log('a', u, v.sceneRenderableCount(0));\nsetTimeout(function () {\n  console.log('a', u, 'later', v.sceneRenderableCount(0), [cam, m].length);\n  if (u === '') _vuvoziApp.restart('again');\n  else _vuvoziApp.run(_vuvoziFetch.local('b.js'));\n}, 48);\n
// file: bin/runtime/b.js=// sdk: 2.0\nsetTimeout(function () {\n  console.log('b sees', _vuvozi.sceneRenderableCount(0));\n  _vuvoziStorage.set('quit', 'yes');\n  _vuvoziApp.quit();\n}, 48);\n
// expect-re: ^\[server\] 3D scene opened
// expect: [DEBUG] a  1
// expect: [DEBUG] a  later 1 2
// expect: [DEBUG] a again 1
// expect: [DEBUG] a again later 1 2
// expect: [DEBUG] b sees 1
// expect: [server] 3D scene closed
// expect: [DEBUG] start-up world sees 0
// reject: onError
// The 3D engine goes with the world that holds it when the next world cannot reach it: a restart's
// world makes its own, which the old world's teardown leaves alone; a plain app run next takes the
// engine over and can still use it; a quit to the start-up world closes the scene and leaves no
// entity or mesh behind.
if (_vuvoziStorage.get('quit') !== 'yes') _vuvoziApp.run(_vuvoziFetch.local('a.js'), function (e) { console.log('onError ' + e); });
else setTimeout(function () { console.log('start-up world sees', _vuvozi.sceneRenderableCount(0)); }, 48);
