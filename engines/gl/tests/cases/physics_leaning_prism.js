// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=250
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [DEBUG] 0.98 of its tipping lean: stands at 6 of 6 headings
// expect: [DEBUG] 1.04 of its tipping lean: falls at 6 of 6 headings
// A 12-corner prism 1 m long standing on its cap on a static slab tilted by a share of its tipping
// lean (friction 0.6 on both), turned about its axis to six headings. A rigid one tips once the
// line of its weight leaves the cap: tan lean = d / 0.5, d how far the cap's outline lies from its
// centre straight downhill (its apothem 0.25 cos 15 degrees over the cosine of that line's angle to
// the nearest edge's normal). Below that it stands still, past it it falls.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const keep = globalThis.keepAlive = [cam];

// Turned about x by -lean, as the slab: its up is (0, cos lean, -sin lean), and downhill along it is
// the body's own -z, where the cap has a corner at heading 0 and an edge's middle at 15 degrees.
const place = (x, y, z, lean) => {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y, z);
  v.setQuaternion(e.id, -Math.sin(lean / 2), 0, 0, Math.cos(lean / 2));
  return e;
};
const prismShape = (heading) => {
  const corners = [];
  for (let i = 0; i < 12; i++) {
    const a = 2 * Math.PI * i / 12 + heading;
    corners.push(0.25 * Math.cos(a), 0.5, 0.25 * Math.sin(a), 0.25 * Math.cos(a), -0.5, 0.25 * Math.sin(a));
  }
  return v.physicsBuildMesh(new Float32Array(corners), new Uint32Array(0), true, 1, 1, 1);
};
const apothem = 0.25 * Math.cos(Math.PI / 12);
const cases = [];
for (const share of [0.98, 1.04]) {
  for (let k = 0; k < 6; k++) {
    const heading = k * 5 * Math.PI / 180;
    // Downhill lies at 270 degrees on the cap, its edges' normals at heading + 15 + 30 i degrees.
    const off = ((270 - 15 - k * 5) % 30 + 30) % 30, toNormal = Math.min(off, 30 - off) * Math.PI / 180;
    const lean = share * Math.atan(apothem / Math.cos(toNormal) / 0.5);
    const x = 4 * cases.length - 22;
    v.physicsSetFriction(v.physicsCreateBox(place(x, 0, 0, lean).id, 1.5, 0.1, 1.5, 0, 0), 0.6);
    // Its centre 0.1 + 0.5 m (and half a millimetre) above the slab's middle, along the slab's up.
    const up = 0.6005;
    const prism = place(x, up * Math.cos(lean), -up * Math.sin(lean), lean);
    v.physicsSetFriction(v.physicsCreateBody(prism.id, prismShape(heading), 2, 1, false, false), 0.6);
    cases.push({share, falls: share > 1, id: prism.id});
  }
}

const at = (id) => { const p = new Float32Array(3); v.getWorldPosition(id, p); return p; };
const apart = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
let frames = 0;
v.setLateUpdate(() => {
  frames++;
  for (const c of cases) {
    if (frames === 1) c.start = at(c.id);
    if (frames === 180) c.settled = at(c.id);
  }
  if (frames === 240) {
    // Standing: still over its last second. Fallen: its centre far from where it began.
    for (const share of [0.98, 1.04]) {
      const mine = cases.filter((c) => c.share === share);
      const held = mine.filter((c) => c.falls ? apart(at(c.id), c.start) > 0.1 : apart(at(c.id), c.settled) < 0.005);
      console.log(`${share} of its tipping lean: ${share > 1 ? 'falls' : 'stands'} at ${held.length} of ${mine.length} headings`);
    }
  }
});
