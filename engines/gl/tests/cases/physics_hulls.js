// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=80
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [DEBUG] inertia cube hull true 64-gon hull true capsule part true
// expect: [DEBUG] cube hull slides as the box true
// Bodies weigh as their solid shapes: an impulse J at r from the centre of mass turns a body at
// |r x J| / I. A cube hull of 8 corners is the solid box, m (a^2 + b^2) / 3; a prism of 64 sides,
// its own polygon, m R^2 (2 + cos t) / 6 about its axis (t = 2 pi / 64); a one-part ragdoll is the
// solid capsule. Then a cube hull slides down a 35 degree ramp as the box shape does.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const keep = globalThis.keepAlive = [cam];
const entity = (x, y, z, slope) => {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y, z);
  if (slope) v.setQuaternion(e.id, -Math.sin(slope / 2), 0, 0, Math.cos(slope / 2));
  return e;
};
const within = (got, want, share) => Math.abs(got - want) <= share * want;

const corners = [];
for (let i = 0; i < 8; i++) corners.push(i & 1 ? 0.5 : -0.5, i & 2 ? 0.5 : -0.5, i & 4 ? 0.5 : -0.5);
const cubeHull = v.physicsBuildMesh(new Float32Array(corners), new Uint32Array(0), true, 1, 1, 1);
const prism = [];
for (let i = 0; i < 64; i++) {
  const a = 2 * Math.PI * i / 64;
  prism.push(0.5 * Math.cos(a), 1, 0.5 * Math.sin(a), 0.5 * Math.cos(a), -1, 0.5 * Math.sin(a));
}
const prismHull = v.physicsBuildMesh(new Float32Array(prism), new Uint32Array(0), true, 1, 1, 1);

// Turn rate about the axis of r x J for J = (0, 0, 1) at the body's centre of mass + r.
const w = new Float32Array(3);
const inertiaOf = (body, c, r) => {
  v.physicsApplyImpulseAt(body, 0, 0, 1, c[0] + r[0], c[1] + r[1], c[2] + r[2]);
  v.physicsGetAngularVelocity(body, w);
  return Math.hypot(r[0], r[1]) / Math.hypot(w[0], w[1], w[2]);
};

// A one-part ragdoll: a capsule of radius 0.1 along a 0.5 m bone, 5 kg.
const joint = entity(0, 40, 0), tip = entity(0.5, 40, 0);
const blob = new Float32Array(16 + 12);
blob.set([3, 1, 12, 0.6, 0, 0, 1, 0, 0, 0, 1, 500, 0, 0, 0, 0]);
blob.set([-1, 0.1, 0, 5, 30, 10, 0, 0, 0, 0, 0, 0], 16);
const ragdoll = v.ragdollCreate(joint.id, new Uint32Array([joint.id, tip.id]), blob);

const slope = 35 * Math.PI / 180;
v.physicsCreateBox(entity(0, -1, 0, slope).id, 20, 1, 40, 0, 0);
const place = (x) => entity(x, -1 + 1.5 * Math.cos(slope), -1.5 * Math.sin(slope), slope);
const sliders = [];
for (let i = 0; i < 3; i++) {
  sliders.push([v.physicsCreateBody(place(-12 + 8 * i).id, cubeHull, 2, 0, false, false),
                v.physicsCreateBox(place(-8 + 8 * i).id, 0.5, 0.5, 0.5, 2, 0)]);
}

let frames = 0;
v.setLateUpdate(() => {
  frames++;
  if (frames === 1) {
    const m = 12, t = 2 * Math.PI / 64;
    const cube = inertiaOf(v.physicsCreateBody(entity(0, 30, 0).id, cubeHull, 2, m, false, false), [0, 30, 0], [0, 0.5, 0]);
    const gon = inertiaOf(v.physicsCreateBody(entity(5, 30, 0).id, prismHull, 2, m, false, false), [5, 30, 0], [0.5, 0, 0]);
    v.ragdollActivate(ragdoll, 0, 0, 0);
    // The capsule's centre of mass is half way along the bone; an impulse across it at its end.
    const part = inertiaOf(v.ragdollBodyId(ragdoll, 0), [0.25, 40, 0], [0.25, 0, 0]);
    const r = 0.1, h = 0.15, cyl = 2 * h, sph = 4 / 3 * r, mc = 5 * cyl / (cyl + sph), ms = 5 - mc;
    const across = mc * (r * r / 4 + h * h / 3) + ms * (0.4 * r * r + h * h + 0.75 * h * r);
    console.log('inertia cube hull', within(cube, m / 3 * 0.5, 0.02), '64-gon hull',
                within(gon, m * 0.25 * (2 + Math.cos(t)) / 6, 0.02), 'capsule part', within(part, across, 0.02));
  }
  if (frames === 63) {
    // About a second on the ramp.
    const a = new Float32Array(3), b = new Float32Array(3);
    const same = sliders.every(([hull, box]) => {
      v.physicsGetLinearVelocity(hull, a);
      v.physicsGetLinearVelocity(box, b);
      return within(Math.hypot(...a), Math.hypot(...b), 0.01) && Math.hypot(...b) > 0.5;
    });
    console.log('cube hull slides as the box', same);
  }
});
