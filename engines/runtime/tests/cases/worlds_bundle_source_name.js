// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=30
// sdk: 2.0
// file: app/b3.js=// sdk: 2.0\nvar x = 1;\nthrow new Error('bundle boom');
// A bundle an application runs without a URL of its own is "module.js" in its errors, never the
// launching application's file; the application restarted keeps its own file's name.
// expect-re: ^\[DEBUG\] caught: late@.*/app/app\.js:\d+:\d+$
// expect: [DEBUG] onError: Error: bundle boom
// expect-re: ^  global code@module\.js:3:\d+$
// reject: app.js:3
function late() { throw new Error('late'); }
const runs = Number(_vuvoziStorage.get('runs') || '0') + 1;
_vuvoziStorage.set('runs', String(runs));
if (runs === 1) {
    _vuvoziApp.restart();
} else {
    setTimeout(function () {
        try { late(); } catch (e) { console.log('caught: ' + e.stack.split('\n')[0]); }
        _vuvoziApp.run(_vuvoziFetch.local('b3.js'), function (text) { console.log('onError: ' + text); });
    }, 0);
}
