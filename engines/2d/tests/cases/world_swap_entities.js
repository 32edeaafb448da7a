// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=80
// file: bin/runtime/app.js=// sdk: 2.0\nvar n = Number(_vuvoziApp.launchUrl()) || 0, top = 0, hs = [];\nfor (var i = 0; i < 200; i++) { var h = _vuvozi2d.createEntity(); hs.push(h); top = Math.max(top, h.id); }\nsetTimeout(function () {\n  console.log('world ' + n + ' top ' + top + ' live ' + JSON.parse(_vuvoziApp.ownedStats()).live.entity2d);\n  if (n < 8) _vuvoziApp.restart(String(n + 1));\n}, 50);
// expect: [DEBUG] world 0 top 200 live 200
// expect: [INFO] [gc] world teardown: 200 owned resources freed
// expect: [DEBUG] world 1 top 200 live 200
// expect: [INFO] [gc] world teardown: 200 owned resources freed
// expect: [DEBUG] world 2 top 200 live 200
// expect: [INFO] [gc] world teardown: 200 owned resources freed
// expect: [DEBUG] world 8 top 200 live 200
// reject: top 400
// A world that makes 2D entities without ever starting the 2D engine (no scene, no texture) gives
// them back at the swap: the next world's ids reuse theirs, and the teardown counts their records.
_vuvoziApp.run(_vuvoziFetch.local('app.js'), function (e) { console.log('onError ' + e); }, '', '0');
