// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=14
// file: bin/runtime/b.js=// sdk: 2.0\nconsole.log('b running');
// file: bin/runtime/app.js=// sdk: 2.0\nvar u = _vuvoziApp.launchUrl();\nconsole.log('app ' + u);\nvar run = function () { _vuvoziApp.run(_vuvoziFetch.local('b.js'), function (e) { console.log('onError ' + e); }, '', 'b'); };\nif (u === 'first') setTimeout(function () { _vuvoziApp.restart('urlA'); console.log('after restart ' + _vuvoziApp.launchUrl()); run(); _vuvoziApp.quit(); _vuvoziApp.restart('urlB'); console.log('still ' + _vuvoziApp.launchUrl()); }, 16);\nif (u === 'urlA') setTimeout(function () { _vuvoziApp.quit(); console.log('after quit ' + _vuvoziApp.launchUrl()); _vuvoziApp.restart('again'); run(); console.log('still ' + _vuvoziApp.launchUrl()); }, 16);
// expect: [DEBUG] boot
// expect: [DEBUG] app first
// expect: [DEBUG] after restart urlA
// expect: [DEBUG] still urlA
// expect: [DEBUG] app urlA
// expect: [DEBUG] after quit null
// expect: [DEBUG] still null
// expect: [DEBUG] boot
// expect: [DEBUG] app first
// reject: b running
// reject: app again
// reject: app urlB
// reject: onError
// A world's first world call wins: restart() then run(b), or quit() then restart(url), keep the
// first; launchUrl() answers the URL the pending call gives the next world.
console.log('boot');
_vuvoziApp.run(_vuvoziFetch.local('app.js'), function (e) { console.log('onError ' + e); }, '', 'first');
