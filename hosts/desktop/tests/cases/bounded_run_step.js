// as: app
// args: {app}
// env: VUVOZI_MAX_FRAMES=30
// env: VUVOZI_HIDDEN=yes
// expect: [desktop] WARNING: VUVOZI_HIDDEN='yes' reads as 0: storage persists (want a whole number, non-zero for no persisted storage)
// expect: [server] loop: unthrottled, fixed app dt
// expect-re: ^\[INFO\] a 400 ms timer fired after 2[0-9] frames$
// expect: [server] stopping after 30 frames
// sdk: 2.0
// A bounded run without VUVOZI_FIXED_DT steps its clock by 16 ms a frame: 30 frames are 480 ms of
// application time, however fast they run.
let frames = 0;
setLoop(() => { frames += 1; });
setTimeout(() => console.info('a 400 ms timer fired after ' + frames + ' frames'), 400);
