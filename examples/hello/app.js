// sdk: 2.0
// A minimal application: logs on start and on a timer.
console.log('hello from the sample app');
