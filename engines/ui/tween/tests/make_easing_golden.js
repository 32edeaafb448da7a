#!/usr/bin/env node
// Writes easing_golden.txt: named curves sampled by d3-ease, the reference the easing test
// compares against. Run once after `apt-get install node-d3-ease`, then commit the output:
//   node engines/ui/tween/tests/make_easing_golden.js > engines/ui/tween/tests/easing_golden.txt
// d3 normalises expo and elastic differently, so those curves are checked against their formulas
// in the test instead.
const d3 = require('/usr/share/nodejs/d3-ease/dist/d3-ease.js');

const curves = [
  ['inSine', d3.easeSinIn], ['outSine', d3.easeSinOut], ['inOutSine', d3.easeSinInOut],
  ['inQuad', d3.easeQuadIn], ['outQuad', d3.easeQuadOut], ['inOutQuad', d3.easeQuadInOut],
  ['inCubic', d3.easeCubicIn], ['outCubic', d3.easeCubicOut], ['inOutCubic', d3.easeCubicInOut],
  ['inQuart', d3.easePolyIn.exponent(4)], ['outQuart', d3.easePolyOut.exponent(4)],
  ['inOutQuart', d3.easePolyInOut.exponent(4)],
  ['inCirc', d3.easeCircleIn], ['outCirc', d3.easeCircleOut], ['inOutCirc', d3.easeCircleInOut],
  ['inBack', d3.easeBackIn.overshoot(1.70158)], ['outBack', d3.easeBackOut.overshoot(1.70158)],
  ['inOutBack', d3.easeBackInOut.overshoot(1.70158 * 1.525)],
  ['inBounce', d3.easeBounceIn], ['outBounce', d3.easeBounceOut], ['inOutBounce', d3.easeBounceInOut],
];

const samples = 40;
console.log('# name then f(i / ' + samples + ') for i = 0..' + samples + ', from d3-ease');
for (const [name, f] of curves) {
  const row = [];
  for (let i = 0; i <= samples; ++i) row.push(Number(f(i / samples).toPrecision(9)));
  console.log(name + ' ' + row.join(' '));
}
