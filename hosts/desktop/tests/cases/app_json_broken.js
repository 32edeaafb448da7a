// file: app/app.js=// the application
// file: app/app.json={"name":"demo","desktop":{"window":{"width":800,"height":600}},}
// args: {tmp}/app/app.js
// env: VUVOZI_MAX_FRAMES=1
// expect-re: ^\[desktop\] WARNING: .*/app/app\.json didn't parse — window defaults ignored$
// reject: [desktop] app.json:
// expect: [DEBUG] window 1280x720
// expect: [server] stopping after 1 frames
var w = _vuvoziApp.systemInfo().window;
console.log('window ' + w.width + 'x' + w.height);
