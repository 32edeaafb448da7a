// as: app
// args: {app}
// env: VUVOZI_MAX_FRAMES=4
// env: VUVOZI_FIXED_DT=16
// expect: [ERROR] Unhandled promise rejection: Error: boom
// expect-re: ^\[ERROR\] Unhandled promise rejection: later$
// reject: Error: handled
// expect: [server] shutdown
// sdk: 2.0
Promise.reject(new Error('boom'));
Promise.reject(new Error('handled')).catch(function () {});
setTimeout(function () {
  Promise.reject('later');
  new Promise(function (_, reject) { reject(new Error('handled too')); }).then(null, function () {});
}, 20);
