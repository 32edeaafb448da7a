// An application's errors name its file: a syntax error gives the file and line, a throw's stack
// frames the file, line and column. A local path is named as given, a URL by its last path
// segment (never its credentials or query), a bundle run without a URL "module.js".
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=3
// file: bin/runtime/broken.js=// sdk: 2.0\nvar a = 1;\nvar b = (2, ;
// file: bin/runtime/throws.js=// sdk: 2.0\nfunction boom() {\n  throw new Error('boom');\n}\nboom();
// expect-re: ^\[DEBUG\] path: SyntaxError: .* at /srv/game/app\.js:3$
// expect-re: ^\[DEBUG\] url: SyntaxError: .* at app\.js:3$
// expect: [DEBUG] thrown: Error: boom
// expect-re: ^  boom@/srv/game/app\.js:3:\d+$
// expect: [DEBUG] thrown by url: Error: boom
// expect-re: ^  boom@app\.js:3:\d+$
// expect: [DEBUG] thrown without url: Error: boom
// expect-re: ^  boom@module\.js:3:\d+$
// reject: user:pw
// reject: secret
function report(prefix) { return function (text) { console.log(prefix + ': ' + text); }; }
const url = 'https://user:pw@example.com/game/app.js?key=secret';
_vuvoziApp.run(_vuvoziFetch.local('broken.js'), report('path'), '', '/srv/game/app.js');
_vuvoziApp.run(_vuvoziFetch.local('broken.js'), report('url'), '', url);
_vuvoziApp.run(_vuvoziFetch.local('throws.js'), report('thrown'), '', '/srv/game/app.js');
_vuvoziApp.run(_vuvoziFetch.local('throws.js'), report('thrown by url'), '', url);
_vuvoziApp.run(_vuvoziFetch.local('throws.js'), report('thrown without url'));
