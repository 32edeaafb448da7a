// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=12
// file: bin/runtime/app.js=// sdk: 2.0\n// commit: abc123\nvar u = _vuvoziApp.launchUrl();\nconsole.log('app start ' + u + ' ' + _vuvoziApp.bundleCommit() + ' ' + _vuvoziApp.bundleUpdatedAt());\nif (u === 'first') setTimeout(function () { _vuvoziApp.restart('second'); }, 16);\nif (u === 'second') setTimeout(function () { console.log(_vuvoziApp.ownedStats()); _vuvoziApp.restart(null); }, 16);
// expect: [DEBUG] boot null 2.14.1
// expect: [DEBUG] app start first abc123 null
// expect-re: ^\[INFO\] \[gc\] world teardown: 
// expect: [DEBUG] app start second abc123 null
// expect: [DEBUG] {"live":{"tree":0,"fetch":0,"glMaterial":0,"glTexture":0,"glEntity":0,"entity2d":0,"media":0,"tween":0,"canvas":0,"glRenderView":0},"orphaned":{"tree":0,"fetch":0,"glMaterial":0,"glTexture":0,"glEntity":0,"entity2d":0,"media":0,"tween":0,"canvas":0,"glRenderView":0},"pending":0}
// expect: [DEBUG] app start null abc123 null
// expect-re: ^\[INFO\] \[gc\] world teardown: 
// reject: boot timer
// reject: onError
console.log('boot ' + _vuvoziApp.launchUrl() + ' ' + _vuvoziApp.runtimeVersion());
setTimeout(function () { console.log('boot timer'); }, 32);
_vuvoziApp.run(_vuvoziFetch.local('app.js'), function (e) { console.log('onError ' + e); }, '', 'first');
