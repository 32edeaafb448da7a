// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=20
// copy: bin/runtime/git-logo.png=/usr/share/gitweb/static/git-logo.png
// file: bin/runtime/app.js=// sdk: 2.0\nvar V = _vuvozi2d, was = String(_vuvoziApp.launchUrl()).split(':').map(Number), n = was[0];\nif (n > 0) console.log('world ' + n + ' old scene ' + V.cameraScreenToWorld(was[1], 0, 0)[0] + ' old texture ' + V.getTextureWidth(was[2]) + ' white ' + V.getTextureWidth(V.whiteTexture()));\nvar scene = V.createScene(), tilemap = V.createTilemap(V.whiteTexture(), 2, 2, 8, 8, 1, 1, new Uint32Array(4));\nV.createTexture(_vuvoziFetch.local('git-logo.png'), function (t, w) {\n  console.log('world ' + n + ' scene ' + V.cameraScreenToWorld(scene, 0, 0)[0] + ' texture ' + w);\n  if (n < 3) _vuvoziApp.restart((n + 1) + ':' + scene + ':' + t);\n}, function (e) { console.log('onError ' + e); });
// expect: [DEBUG] world 0 scene -0.5 texture 72
// expect: [DEBUG] world 1 old scene 0 old texture 0 white 1
// expect: [DEBUG] world 1 scene -0.5 texture 72
// expect: [DEBUG] world 3 old scene 0 old texture 0 white 1
// reject: onError
// The scenes and textures a world made go with it at the swap; the engine's white texture stays.
_vuvoziApp.run(_vuvoziFetch.local('app.js'), function (e) { console.log('onError ' + e); }, '', '0:0:0');
