// sdk: 2.0
// A minimal application: logs when it starts, once a timer fires and on three interval ticks.
console.info('hello from the sample app');
setTimeout(function () { console.info('hello: timer fired'); }, 100);
var ticks = 0;
var interval = setInterval(function () {
  ticks += 1;
  console.info('hello: tick ' + ticks);
  if (ticks === 3) clearInterval(interval);
}, 250);
