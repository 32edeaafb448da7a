// env: VUVOZI_MAX_FRAMES=3
// expect: [DEBUG] quads alive 5
// expect: [vuvozi-2d] particles: mesh mode has nothing to draw in 2D — use quads
// expect-once: [vuvozi-2d] particles: mesh mode has nothing to draw in 2D — use quads
// expect: [DEBUG] mesh alive 0 0
// reject: [ERROR]
// Particle systems in mesh mode draw nothing in 2D: the first one drawn says so, once per process,
// though neither has written a vertex (one has no live particle, the other no mesh).
const v = _vuvozi2d;
const scene = v.createScene();
v.openScene(scene);
let t = 1000;
function frames(n) { for (let i = 0; i < n; i++) { v.render(t); t += 16; } }
function system(mode, spawn) {
  const e = v.createEntity();
  v.addEntityToScene(scene, e.id);
  v.setParticles(e.id, 0, 1, 1, 0);
  v.particlesConfig(e.id, new Float32Array([15, 1, mode, 2, 2, 5, 5]));
  v.particlesSpawn(e.id, spawn);
  return e;
}
const quads = system(1, 5);
frames(3);
console.log('quads alive', v.particlesAlive(quads.id));
const idle = system(3, 0), bare = system(3, 5);
frames(5);
console.log('mesh alive', v.particlesAlive(idle.id), v.particlesAlive(bare.id));
