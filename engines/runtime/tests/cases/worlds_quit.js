// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=6
// file: bin/runtime/app.js=// sdk: 2.0\nconsole.log('app running ' + _vuvoziApp.launchUrl());\nsetTimeout(function () { _vuvoziApp.quit(); console.log('after quit'); }, 16);
// expect: [DEBUG] boot world
// expect: [DEBUG] app running launched
// expect: [DEBUG] boot world
// expect: [DEBUG] after quit
// expect-re: ^\[INFO\] \[gc\] world teardown: 
// expect: [DEBUG] app running launched
// A fresh boot world runs the start-up code again; quit in the boot world itself does nothing.
console.log('boot world');
_vuvoziApp.quit();
_vuvoziApp.run(_vuvoziFetch.local('app.js'), function (e) { console.log('onError ' + e); }, '', 'launched');
