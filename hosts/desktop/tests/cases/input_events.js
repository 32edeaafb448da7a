// file: drive.txt=key Space 20\nkeydown GamepadA\nstick 1 left 0.5 0\ngamepad 0 disconnect\nkeyup Space\n
// env: VUVOZI_SCRIPT={tmp}/drive.txt
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] input 0 Space -1 0 held=true
// expect: [DEBUG] input 1 Space -1 0 held=false
// expect: [script] #1 done key
// expect: [DEBUG] input 2  0 0 held=false
// expect: [DEBUG] input 0 GamepadA 0 0 held=true
// expect: [script] #2 done keydown
// expect: [DEBUG] input 2  1 0 held=false
// expect: [script] #3 done stick
// expect: [DEBUG] input 1 GamepadA 0 0 held=false
// expect: [DEBUG] input 3  0 0 held=false
// expect: [script] #4 done gamepad
// expect: [script] #5 done keyup
// expect: [script] end
// Key and pad events a script injects reach the registered listener in order; the input table
// reads the same state.
_vuvoziInput.registerEvent(function (kind, name, a, b) {
  console.log('input ' + kind + ' ' + name + ' ' + a + ' ' + b + ' held=' + _vuvoziInput.key(name, a));
});
