// env: VUVOZI_MAX_FRAMES=1
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] device: desktop en 1
// expect: [DEBUG] media: undefined notifications: undefined
// expect: [DEBUG] app: active true argv: ''
// expect: [DEBUG] input: key,read,setPointerLock,keyboardHeight rumble: undefined
// expect: [DEBUG] TypeError: _vuvoziFiles.readText: 3 argument(s) expected
// expect: [DEBUG] TypeError: _vuvoziFiles.readText: onComplete must be a function
// expect: [DEBUG] TypeError: _vuvoziFiles.readText: onReject must be a function
// expect-re: ^\[DEBUG\] \{"app":"2\.2\.8","platform":"linux","backend":"headless","arch":"(x64|arm64)","cpuCores":[1-9][0-9]*,"window":\{"width":800,"height":600,"scale":1\}\}$
var d = _vuvoziDevice;
console.log('device: ' + d.platform + ' ' + d.language + ' ' + d.pixelRatio);
console.log('media: ' + typeof _vuvoziMedia + ' notifications: ' + typeof _vuvoziNotifications);
console.log('app: ' + _vuvoziApp.state() + ' ' + _vuvoziApp.isOnline() + " argv: '" + _vuvoziApp.getArgv() + "'");
var methods = ['key', 'read', 'setPointerLock', 'keyboardHeight'].filter(function (m) {
  return typeof _vuvoziInput[m] === 'function';
});
console.log('input: ' + methods.join() + ' rumble: ' + typeof _vuvoziInput.rumble);
function f() {}
[
  function () { _vuvoziFiles.readText('a', f); },
  function () { _vuvoziFiles.readText('a', 1, f); },
  function () { _vuvoziFiles.readText('a', f, 1); },
].forEach(function (call) {
  try { call(); console.log('no error'); } catch (e) { console.log(e.name + ': ' + e.message); }
});
console.log(JSON.stringify(_vuvoziApp.systemInfo()));
