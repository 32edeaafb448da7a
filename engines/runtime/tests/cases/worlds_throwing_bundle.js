// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=6
// file: bin/runtime/throws.js=// sdk: 2.0\nsetInterval(function () { console.log('failed world timer'); }, 16);\n_vuvoziApp.registerEvent(function () {});\nthrow new Error('bad app');
// expect: [DEBUG] onError: Error: bad app
// expect-re: ^  global code@module\.js:4
// expect: [DEBUG] still the boot world: true
// expect: [DEBUG] boot tick 1
// expect: [DEBUG] boot tick 2
// reject: failed world timer
// reject: world teardown
var ticks = 0;
setInterval(function () { ticks += 1; console.log('boot tick ' + ticks); }, 16);
globalThis.bootMarker = true;
_vuvoziApp.run(_vuvoziFetch.local('throws.js'), function (text) { console.log('onError: ' + text); });
console.log('still the boot world: ' + (globalThis.bootMarker === true));
