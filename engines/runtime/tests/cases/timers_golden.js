// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=10
// golden: timers_golden.txt
// Frame-quantised timers under a fixed step: the transcript is the same on every run.
var frame = 0;
setLoop(function (dt) {
  frame++;
  console.log('loop frame ' + frame + ' dt ' + dt);
});
setTimeout(function () { console.log('f(0) at frame ' + frame); }, 0);
setTimeout(function () { console.log('g(40) at frame ' + frame); }, 40);
var n = 0;
var h = setInterval(function () {
  n++;
  console.log('h(32) #' + n + ' at frame ' + frame);
  if (n === 3) clearInterval(h);
}, 32);
setTimeout(function () {
  // Made inside a tick: counts from the previous tick and never fires in the tick that made it.
  setTimeout(function () { console.log('nested(0) at frame ' + frame); }, 0);
}, 64);
