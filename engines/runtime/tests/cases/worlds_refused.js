// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=6
// file: bin/runtime/sdk3.js=// sdk: 3.0\nconsole.log('sdk3 ran');
// file: bin/runtime/plain.js=console.log('plain ran');
// file: bin/runtime/broken.js=// sdk: 2.0\nthis is not a script
// expect: [ERROR] run refused: This app was built with VorPane SDK 3.0; this host runs SDK 2.14.1 and needs a 2.x bundle. Republish it with the current SDK.
// expect: [DEBUG] onError: This app was built with VorPane SDK 3.0; this host runs SDK 2.14.1 and needs a 2.x bundle. Republish it with the current SDK.
// expect: [ERROR] run refused: This app was built with a VorPane SDK older than 2.0; this host runs SDK 2.14.1. Republish it with the current SDK.
// expect: [DEBUG] onError: This app was built with a VorPane SDK older than 2.0; this host runs SDK 2.14.1. Republish it with the current SDK.
// expect-re: ^\[DEBUG\] onError: SyntaxError
// expect: [DEBUG] gone: run: source buffer is gone
// expect: [DEBUG] boot tick 3
// reject: ran
// reject: world teardown
var ticks = 0;
setInterval(function () { ticks += 1; console.log('boot tick ' + ticks); }, 16);
function report(prefix) { return function (text) { console.log(prefix + ': ' + text); }; }
_vuvoziApp.run(_vuvoziFetch.local('sdk3.js'), report('onError'));
_vuvoziApp.run(_vuvoziFetch.local('plain.js'), report('onError'));
_vuvoziApp.run(_vuvoziFetch.local('broken.js'), report('onError'));
_vuvoziApp.run(99999, report('gone'));
