// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=90
// sdk: 2.0
// expect: [DEBUG] app started
// expect: [server] initial.js evaluated
// expect-re: ^\[INFO\] \[gc\] world teardown: \d+ owned resources freed$
// expect: [DEBUG] app timer
// expect: [server] stopping after 90 frames
// expect: [server] shutdown
console.log('app started');
setTimeout(function () { console.log('app timer'); }, 500);
