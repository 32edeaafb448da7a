// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=3
// file: bin/runtime/sdk3.js=// sdk: 3.0\nconsole.log('sdk3 ran');
// file: bin/runtime/throws.js=// sdk: 2.0\nthrow new Error('bad app');
// file: bin/runtime/broken.js=// sdk: 2.0\nthis is not a script
// expect: [DEBUG] refused, throwing onError: caught onError threw
// expect: [DEBUG] refused, not a function: caught TypeError
// expect: [DEBUG] failed swap, throwing onError: caught onError threw
// expect: [DEBUG] failed swap, not a function: caught TypeError
// expect: [DEBUG] syntax error, throwing onError: caught onError threw
// expect: [DEBUG] still the boot world: true
// reject: world swap onError
// reject: ran
// A refused run and a failed swap hand onError's own exception to the caller alike.
globalThis.bootMarker = true;
function attempt(label, file, onError) {
  try {
    _vuvoziApp.run(_vuvoziFetch.local(file), onError);
    console.log(label + ': returned');
  } catch (e) {
    console.log(label + ': caught ' + (e instanceof TypeError ? 'TypeError' : e.message));
  }
}
function thrower() { throw new Error('onError threw'); }
attempt('refused, throwing onError', 'sdk3.js', thrower);
attempt('refused, not a function', 'sdk3.js', 5);
attempt('failed swap, throwing onError', 'throws.js', thrower);
attempt('failed swap, not a function', 'throws.js', 5);
attempt('syntax error, throwing onError', 'broken.js', thrower);
console.log('still the boot world: ' + (globalThis.bootMarker === true));
