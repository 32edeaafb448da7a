// env: VUVOZI_MAX_FRAMES=2
// expect: [DEBUG] three arguments 0
// expect: [DEBUG] Float64Array 0
// expect: [DEBUG] plain array 0
// expect: [DEBUG] empty 0
// expect: [DEBUG] slot beyond the roles 0
// expect: [DEBUG] first 1
// expect: [DEBUG] Int32Array bits 2
// expect: [ERROR] defineTransition: 4e+09 names is not a count of at most 65536
// expect: [DEBUG] 4e9 names 0 0
// expect: [ERROR] defineTransition: 4e+09 roles is not a count of at most 65536
// expect: [DEBUG] 4e9 roles 0 0
// expect: [ERROR] defineTransition: -1 roles is not a count of at most 65536
// expect: [DEBUG] negative roles 0
// expect: [DEBUG] odd elements 3
// expect: [DEBUG] next 4
// reject: [ERROR] defineTransition: 65536
// Transition definitions from scripts: refusals use no id, and hostile lists are refused before
// any element is read.
var T = _vuvoziTree;
// One number track on role slot `slot` (opacity 0 -> 1 over 64 ms).
function prog(slot) {
    return [1, 0, 64, 0, 1, 0, 1, 1, 0, 0,
            0, slot, 0, 0, 1, 0, 64, 0, 2, -1,
            0, 0, 0, 0, 0, 0, 1, 0,
            1, 0, 0, 0, 0, 0, 1, 1];
}
var ok = new Float32Array(prog(1));
console.log('three arguments', T.defineTransition(ok, ['opacity'], [0, 1]));
console.log('Float64Array', T.defineTransition(new Float64Array(prog(1)), ['opacity'], [0, 1], 0));
console.log('plain array', T.defineTransition(prog(1), ['opacity'], [0, 1], 0));
console.log('empty', T.defineTransition(new Float32Array(0), ['opacity'], [0, 1], 0));
console.log('slot beyond the roles', T.defineTransition(new Float32Array(prog(2)), ['opacity'], [0, 1], 0));
console.log('first', T.defineTransition(ok, ['opacity'], [0, 1], 1));
// The bytes are read as floats whatever the element type.
console.log('Int32Array bits', T.defineTransition(new Int32Array(ok.buffer), ['opacity'], [0, 1], 0));
var reads = 0;
var huge = { length: 4e9, get 0() { ++reads; return 0; } };
console.log('4e9 names', T.defineTransition(ok, huge, [0, 1], 0), reads);
console.log('4e9 roles', T.defineTransition(ok, ['opacity'], huge, 0), reads);
console.log('negative roles', T.defineTransition(ok, ['opacity'], { length: -1 }, 0));
// A length that is no number counts 0 names; elements that throw or are no numbers are dropped.
var throwing = { length: 2, get 0() { throw new Error('no'); }, 1: 1 };
console.log('odd elements', T.defineTransition(ok, { length: 'x' }, throwing, { valueOf: function () { return 3; } }));
console.log('next', T.defineTransition(ok, [], [NaN, 1e12, 'a', 1], NaN));
