#!/usr/bin/env python3
"""A script app run by the host at a fixed 16 ms step reads Debian's motion-capture take 01_01.bvh
as text through the host's local file access, builds its skeleton as joint entities from the
file's offsets and a 15-part ragdoll on them, refuses bad settings blobs and plain arrays for
ragdolls and vehicles (0, one error line each, no id used), then activates the ragdoll over a
ground box: it falls, freezes at rest with every part joint above the ground and every bone kept
within 5%, and after deactivation every joint entity keeps the pose the ragdoll left it in."""
import os
import shutil
import sys

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const keep = globalThis.keepAlive = [cam];  // entity handles free their entities when collected
const ground = v.createEntity();
keep.push(ground);
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 20, 1, 20, 0, 0);

// The take's hierarchy: joints (End Sites skipped) with their parents and offsets.
function readHierarchy(text) {
  const words = text.split(/\s+/), joints = [], stack = [];
  let pending = -1, endSite = false;
  for (let i = 0; i < words.length && words[i] !== 'MOTION'; i++) {
    const w = words[i];
    if (w === 'ROOT' || w === 'JOINT') {
      const open = stack.filter((s) => s >= 0);
      joints.push({ name: words[++i], parent: open.length ? open[open.length - 1] : -1, offset: [0, 0, 0] });
      pending = joints.length - 1;
    } else if (w === 'End') {
      endSite = true;
      i++;
    } else if (w === '{') {
      stack.push(endSite ? -1 : pending);
      endSite = false;
    } else if (w === '}') {
      stack.pop();
    } else if (w === 'OFFSET') {
      const o = words.slice(i + 1, i + 4).map(Number);
      if (stack.length && stack[stack.length - 1] >= 0) joints[stack[stack.length - 1]].offset = o;
      i += 3;
    }
  }
  return joints;
}
const take = readHierarchy(_vuvoziFetch.toText(_vuvoziFetch.local('01_01.bvh')));
const scale = 0.056444;  // the take's units to metres
const model = v.createEntity();
keep.push(model);
v.setPosition(model.id, 0, 1.2, 0);
const joints = {};
for (const j of take) {
  const e = v.createEntity();
  keep.push(e);
  v.setName(e.id, j.name);
  v.setParent(e.id, j.parent < 0 ? model.id : joints[take[j.parent].name].id, false);
  v.setPosition(e.id, j.offset[0] * scale, j.offset[1] * scale, j.offset[2] * scale);
  joints[j.name] = e;
}
console.log('take joints', take.length);

// Parts: joint, tip joint, parent part, radius, swing, twist.
const parts = [
  ['Hips', 'Spine', -1, 0.11, 30, 10], ['Spine', 'Neck', 0, 0.1, 30, 20], ['Neck', 'Head', 1, 0.05, 30, 20],
  ['Head', null, 2, 0.09, 30, 20], ['LeftUpLeg', 'LeftLeg', 0, 0.07, 50, 20], ['LeftLeg', 'LeftFoot', 4, 0.05, 60, 10],
  ['LeftFoot', 'LeftToeBase', 5, 0.04, 30, 10], ['RightUpLeg', 'RightLeg', 0, 0.07, 50, 20],
  ['RightLeg', 'RightFoot', 7, 0.05, 60, 10], ['RightFoot', 'RightToeBase', 8, 0.04, 30, 10],
  ['LeftArm', 'LeftForeArm', 1, 0.045, 70, 30], ['LeftForeArm', 'LeftHand', 10, 0.04, 60, 20],
  ['RightArm', 'RightForeArm', 1, 0.045, 70, 30], ['RightForeArm', 'RightHand', 12, 0.04, 60, 20],
  ['LeftHand', 'LeftFingerBase', 11, 0.035, 30, 10],
];
const pairs = new Uint32Array(parts.length * 2);
const blob = new Float32Array(16 + 12 * parts.length);
blob.set([3, parts.length, 12, 0.8, 0.1, 0.3, 1, 1, 0, 0, 1, 200, 0.5, 0, 0, 0]);
parts.forEach(([joint, tip, parent, radius, swing, twist], i) => {
  pairs[2 * i] = joints[joint].id;
  pairs[2 * i + 1] = tip ? joints[tip].id : 0;
  blob.set([parent, radius, tip ? 0 : 0.2, 0, swing, twist, 0, 0, 0, 0, 0, 0], 16 + 12 * i);
});

const m = new Float32Array(16);
const world = (e) => {
  v.getWorldMatrix(e.id, m);
  return Array.from(m);
};
const position = (e) => world(e).slice(12, 15);
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
const bones = () => parts.slice(1).map(([joint, , parent]) =>
  dist(position(joints[joint]), position(joints[parts[parent][0]])));

// Refusals: a lying count, a parent index equal to its own, plain arrays; nothing uses an id.
const lying = blob.slice(0, 40);
lying[1] = 1e9;
const selfParent = blob.slice();
selfParent[16 + 12 * 2] = 2;
const refusedRagdolls = [
  v.ragdollCreate(model.id, pairs, lying),
  v.ragdollCreate(model.id, pairs, selfParent),
  v.ragdollCreate(model.id, pairs, Array.from(blob)),
  v.ragdollCreate(model.id, Array.from(pairs), blob),
];
const chassis = v.createEntity();
keep.push(chassis);
v.setPosition(chassis.id, 5, 1, 5);
const car = new Float32Array(34 + 15);
car.set([15, 1200, 0, -0.3, 500, 6000, 1000, 0, -1, 0, 1.4, 1]);
car[32] = 1;
car.set([0, -0.1, 0, 0.35, 0.22, 0, 1, 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0], 34);
const lyingCar = car.slice();
lyingCar[32] = 1e9;
const shape = v.physicsBuildBox(0.9, 0.3, 2.2);
const refusedVehicles = [v.vehicleCreate(chassis.id, shape, lyingCar),
                         v.vehicleCreate(chassis.id, shape, Array.from(car))];
console.log('refused ragdolls', refusedRagdolls.join(' '), 'vehicles', refusedVehicles.join(' '));

const r = v.ragdollCreate(model.id, pairs, blob);
const firstCar = v.vehicleCreate(chassis.id, shape, car);
console.log('created ragdoll', r, 'vehicle', firstCar, 'parts', v.ragdollBodyId(r, parts.length - 1) !== 0,
            v.ragdollBodyId(r, parts.length));
v.vehicleDestroy(firstCar);
const restBones = bones(), startHips = position(joints.Hips);

let frames = 0, activated = -1, kept = null;
const names = take.map((j) => j.name);
v.setLateUpdate(() => {
  frames++;
  if (frames === 2) {
    v.ragdollSetDrive(r, 0, false);
    activated = frames;
    console.log('activated', v.ragdollActivate(r, 0.5, 0, 0), 'active', v.ragdollActive(r));
  } else if (activated > 0 && kept === null && frames - activated >= 60 && !v.ragdollActive(r)) {
    const hips = position(joints.Hips);
    const lowest = Math.min(...parts.map(([joint]) => position(joints[joint])[1]));
    const stretch = Math.max(...bones().map((b, i) => Math.abs(b - restBones[i]) / restBones[i]));
    console.log('at rest within 900 frames', frames - activated < 900, 'fell', startHips[1] - hips[1] > 0.5,
                'above ground', lowest > -0.02 && lowest < 0.3, 'bones kept', stretch < 0.05);
    kept = names.map((n) => world(joints[n]));
    v.ragdollDeactivate(r, 0);
    activated = frames;
  } else if (kept !== null && frames === activated + 30) {
    let moved = 0;
    names.forEach((n, i) => {
      const now = world(joints[n]);
      moved = Math.max(moved, ...now.map((x, k) => Math.abs(x - kept[i][k])));
    });
    console.log('deactivated active', v.ragdollActive(r), 'joints', names.length, 'pose kept', moved < 1e-4);
    v.ragdollDestroy(r);
    console.log('destroyed body', v.ragdollBodyId(r, 0));
  }
});
"""

EXPECT = [
    "[DEBUG] take joints 31",
    "[ERROR] [ragdoll] ragdollCreate: settings record refused: 1e+09 part records of 12 floats run past the end: "
    "they need 12000000016 floats, the record has 40",
    "[ERROR] [ragdoll] ragdollCreate: settings record refused: part 2: its parent index 2 (float 40) is not below "
    "its own index",
    "[ERROR] [ragdoll] ragdollCreate: settings record refused: no settings record (a Float32Array is wanted)",
    "[ERROR] [ragdoll] ragdollCreate: 0 joint pair values for 15 parts: 2 a part are wanted (joint entity, then tip "
    "entity or 0, in a Uint32Array)",
    "[ERROR] [vehicle] vehicleCreate: settings record refused: 1e+09 wheel records of at least 15 floats need "
    "15000000000 floats after the header, the record has 15 there: the engine curve or a wheel record runs short",
    "[ERROR] [vehicle] vehicleCreate: settings record refused: no settings record (a Float32Array is wanted)",
    "[DEBUG] refused ragdolls 0 0 0 0 vehicles 0 0",
    "[DEBUG] created ragdoll 1 vehicle 1 parts true 0",
    "[DEBUG] activated true active true",
    "[DEBUG] at rest within 900 frames true fell true above ground true bones kept true",
    "[DEBUG] deactivated active false joints 31 pose kept true",
    "[DEBUG] destroyed body 0",
    "[server] stopping after 1000 frames",
]


def main():
    exe, bvh = sys.argv[1], sys.argv[2]
    with hosttest.Host(exe, initial_js=None) as host:
        app = host.write(os.path.join("app", "app.js"), APP)
        shutil.copy(bvh, host.path("bin", "runtime", "01_01.bvh"))
        status, out = host.run([app], env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "1000",
                                           "VUVOZI_WINDOW_SIZE": "800x600"})
    hosttest.expect_run(status, out, "exit status %d", EXPECT)
    errors = sum(1 for line in out.splitlines() if line.startswith("[ERROR]"))
    if errors != 6:
        hosttest.fail("%d error lines, expected one per refusal (6)" % errors)
    print("ok")


if __name__ == "__main__":
    main()
