// file: app/app.js=// the application
// file: app/app.json={"name":"demo","desktop":{"window":{"width":800,"height":600,"resizable":false}}}
// args: {tmp}/app/app.js
// env: VUVOZI_MAX_FRAMES=1
// expect: [desktop] app.json: name='demo' window 800x600 min 0x0 resizable=0 fullscreen=-1 scale=system
// expect: [DEBUG] window 800x600
// expect: [server] stopping after 1 frames
var w = _vuvoziApp.systemInfo().window;
console.log('window ' + w.width + 'x' + w.height);
