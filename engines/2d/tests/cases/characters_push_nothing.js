// env: VUVOZI_MAX_FRAMES=130
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] rider stands on the other true
// expect: [DEBUG] crate moved false walker stopped at it true
// expect: [DEBUG] rider carried false
// expect: [DEBUG] pushed from the script true
// reject: [ERROR]
// A character is moved by its own mover, not simulated: walking into a light dynamic crate it
// stops there and the crate stays; standing on another character that walks away, it is not
// carried. A crate moves when the script gives it a velocity.
const v = _vuvozi2d;
v.physicsConfigure(0, -980, 64, 4);
v.setInterpolation(false);
const scene = v.createScene();
v.openScene(scene);
const keep = [];
const entity = (x, y) => { const e = v.createEntity(); keep.push(e); v.setPosition(e.id, x, y); return e.id; };
const floor = entity(0, 0);
v.physicsAddBox(v.physicsCreateBody(floor, 0), 4000, 20, 0, -20, 0.6, 0, false, 0, 0);
const crateE = entity(200, 16);
const crate = v.physicsCreateBody(crateE, 2);
v.physicsAddBox(crate, 16, 16, 0, 0, 0.6, 0, false, 0, 0);
const walkerE = entity(100, 20);
const walker = v.characterCreate(walkerE, 0, -8, 0, 8, 12, 45, 0, 0);
const baseE = entity(1000, 20), riderE = entity(1000, 70);
const base = v.characterCreate(baseE, 0, -8, 0, 8, 12, 45, 0, 0);
const rider = v.characterCreate(riderE, 0, -8, 0, 8, 12, 45, 0, 0);
const s = new Float32Array(8);
let frame = 0, crateStart = null, riderStart = null;
setLoop(() => {
  frame++;
  if (frame > 30 && frame <= 90) { v.characterMove(walker, 120); v.characterMove(base, 120); }
  if (frame > 100) v.physicsSetLinearVelocity(crate, 120, 0);
  v.render(1e6 + frame * 1000 / 60);
  if (frame === 30) {
    crateStart = v.getPosition(crateE)[0];
    riderStart = v.getPosition(riderE)[0];
    v.characterGetState(rider, s);
    console.log('rider stands on the other', s[5] === baseE);
  }
  if (frame === 95) {
    const crateX = v.getPosition(crateE)[0], walkerX = v.getPosition(walkerE)[0];
    console.log('crate moved', Math.abs(crateX - crateStart) > 1, 'walker stopped at it', Math.abs(crateX - 16 - 12 - walkerX) < 2);
    // The other walked 120 units away; a carried rider would have gone with it.
    console.log('rider carried', v.getPosition(riderE)[0] - riderStart > 60);
  }
  if (frame === 125) console.log('pushed from the script', v.getPosition(crateE)[0] - crateStart > 20);
});
