// Regenerates noise_golden.txt: reference values of the noise objects, taken from the npm
// package fastnoise-lite (the published JavaScript version of FastNoise Lite).
//
//   mkdir /tmp/fnl && cd /tmp/fnl && npm install fastnoise-lite@1.1.1
//   NODE_PATH=/tmp/fnl/node_modules node make_noise_golden.mjs > noise_golden.txt
//
// Settings follow cpartNoiseCreate: seed 1337, Perlin noise, and 3D samples taken on the
// lattice-rotated coordinates (the library's OpenSimplex2 transform, which its noise-type
// setter switches off for Perlin, so it is put back here).
import { createRequire } from 'module';
const require = createRequire(process.env.NODE_PATH + '/');
const FastNoiseLite = (await import(require.resolve('fastnoise-lite'))).default;

const configs = [
  // octaves, gain, lacunarity, frequency
  [1, 0.5, 2.0, 0.01],
  [4, 0.5, 2.0, 0.01],
  [4, 0.8, 2.5, 0.02],
];
const points = [
  [0, 0, 0], [1, 2, 3], [10.5, -7.25, 3.125], [-33.3, 12.7, -48.1], [57.9, 91.3, -12.4],
  [-120.5, -64.25, 88.75], [150.125, -149.875, 0.5], [3.7, 1.1, -0.4], [-0.6, -0.2, 0.9],
  [75.5, 75.5, 75.5], [-199.9, 5.5, 42.0], [12.34, 56.78, 90.12],
];

console.log('# dim octaves gain lacunarity frequency x y z value');
for (const [octaves, gain, lacunarity, frequency] of configs) {
  const n = new FastNoiseLite(1337);
  n.SetNoiseType(FastNoiseLite.NoiseType.Perlin);
  n._TransformType3D = FastNoiseLite.TransformType3D.DefaultOpenSimplex2;
  n.SetFrequency(frequency);
  n.SetFractalType(octaves > 1 ? FastNoiseLite.FractalType.FBm : FastNoiseLite.FractalType.None);
  n.SetFractalOctaves(octaves);
  n.SetFractalLacunarity(lacunarity);
  n.SetFractalGain(gain);
  for (const [x, y, z] of points) {
    console.log(`2 ${octaves} ${gain} ${lacunarity} ${frequency} ${x} ${y} 0 ${n.GetNoise(x, y).toPrecision(9)}`);
    console.log(`3 ${octaves} ${gain} ${lacunarity} ${frequency} ${x} ${y} ${z} ${n.GetNoise(x, y, z).toPrecision(9)}`);
  }
}
