// sdk: 2.0
// The mixed restart loop of scripts/soak/restarts --mixed: a 3D world with box, sphere, capsule,
// cylinder, triangle-mesh and hull bodies (also built from a loaded model and its clone),
// characters and particle systems, a 2D scene with bodies on a floor, characters, particle
// systems, paths, a texture and a tilemap, and the callback kinds a world holds (timers, an
// interval, a loop, a promise, a local fetch, a file write and read, storage, app events, fixed
// and late updates, physics events in both). Each world lives SOAK_FRAMES frames (3 when unset)
// and restarts once its loads are in. Every 100th world prints a "soak world" line with the
// owned-handle statistics.
var v = _vuvozi, V = _vuvozi2d;
var world = Number(_vuvoziApp.launchUrl()) || 0;
var held = [];
var waiting = 0;  // loads and reads the world waits for before it restarts

// ---- 3D: ground mesh, 20 dynamic bodies of five shapes, 5 characters, 5 particle systems.
v.createEngine();
var scene = v.createScene();
var camera = v.createEntity();
held.push(camera);
v.attachCameraToAR(scene, camera.id);
v.openScene(scene);
function entity3(x, y, z) {
    var h = v.createEntity();
    held.push(h);
    v.addEntityToScene(scene, h.id);
    v.setPosition(h.id, x, y, z);
    return h.id;
}
var ground = v.physicsBuildMesh(new Float32Array([-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20]),
                                new Uint32Array([0, 2, 1, 0, 3, 2]), false, 1, 1, 1);
v.physicsCreateBody(entity3(0, 0, 0), ground, 0, 0, false, false);
var cube = [-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1];
var shapes = [v.physicsBuildBox(0.4, 0.4, 0.4), v.physicsBuildSphere(0.4), v.physicsBuildCapsule(0.3, 0.2),
              v.physicsBuildMesh(new Float32Array(cube), new Uint32Array([0, 1, 2, 3, 4, 5, 6, 7]), true, 0.4, 0.4, 0.4),
              v.physicsBuildCylinder(0.3, 0.3)];
var bodies = 0;
for (var i = 0; i < 20; i++) {
    if (v.physicsCreateBody(entity3((i % 5) * 1.5, 1 + Math.floor(i / 5), 0), shapes[i % 5], 2, 10, false, false)) bodies++;
}
var capsule = v.physicsBuildCapsule(0.5, 0.3);
v.physicsSetShapeOrigin(capsule, 0, 0.8, 0);
var characters = [];
for (var i = 0; i < 5; i++) characters.push(v.characterCreate(entity3(-5 - i, 0.05, 3), capsule, 45));
var material = v.builtinMaterial('background');
for (var i = 0; i < 5; i++) {
    var p = entity3(i, 3, -3);
    v.createParticleSystem(p, material.id, 64);
    v.setParticleSystemConfig(p, new Float32Array([15, 1, 1, 3, 1, 0]));
    v.spawnParticles(p, 16);
}

// A loaded model, a clone of it, and a triangle-mesh and a hull body built from it.
waiting++;
v.createGlb(_vuvoziFetch.local('model.glb'), function (root) {
    waiting--;
    if (!root) return;
    held.push(root);
    v.addEntityToScene(scene, root.id);
    var clone = v.cloneEntity(root.id);
    held.push(clone);
    v.addEntityToScene(scene, clone.id);
    var mesh = v.physicsBuildMeshFromEntity(root.id, false, 1, 1, 1);
    var hull = v.physicsBuildMeshFromEntity(root.id, true, 1, 1, 1);
    if (mesh && v.physicsCreateBody(entity3(10, 0, 0), mesh, 0, 0, false, false)) bodies++;
    if (hull && v.physicsCreateBody(entity3(10, 3, 0), hull, 2, 10, false, false)) bodies++;
});

// ---- 2D: as restarts.js.
V.physicsConfigure(0, -980, 64, 4);
var scene2 = V.createScene();
V.openScene(scene2);
function entity2() {
    var h = V.createEntity();
    held.push(h);
    V.addEntityToScene(scene2, h.id);
    return h.id;
}
for (var i = 0; i < 20; i++) {
    var e = entity2();
    V.setPosition(e, i * 30, 100);
    var b = V.physicsCreateBody(e, 2);
    V.physicsAddCircle(b, 10, 0, 0, 0.5, 0.1, false, 1, 0xffff);
    V.physicsSetContactEvents(b, true);
}
var floor = entity2();
V.physicsAddBox(V.physicsCreateBody(floor, 0), 1000, 10, 0, 0, 0.5, 0, false, 1, 0xffff);
V.setOnPhysicsEvent(count);
for (var i = 0; i < 5; i++) {
    var c = entity2();
    V.setPosition(c, 40 * i, 40);
    V.characterCreate(c, 0, 0, 0, 20, 8, 45, 1, 0xffff);
}
for (var i = 0; i < 5; i++) {
    var e = entity2();
    V.setParticles(e, 0, 1, 1, 64);
    V.particlesConfig(e, new Float32Array([3, 1, 0, 2, 2, 1, 1]));
    V.particlesSpawn(e, 32);
}
for (var i = 0; i < 5; i++) V.setPath(entity2(), new Float32Array([0, 0, 50, 0, 50, 50, 0, 50]), 4, true);
waiting++;  // the texture
V.createTexture(_vuvoziFetch.local('tile.png'), function (texture) {
    V.addEntityToScene(scene2, V.createTilemap(texture, 8, 8, 16, 16, 2, 2, new Uint32Array(64).fill(1)));
    waiting--;
}, function (e) { console.log('soak texture failed: ' + e); waiting--; });

// ---- Callbacks of every kind.
var calls = 0;
function count() { calls++; }
setTimeout(count, 0);
setTimeout(count, 60000);  // never due: dropped with the world
setInterval(count, 1);
setLoop(count);
Promise.resolve().then(count);
var fetched = _vuvoziFetch.local('tile.png');
if (_vuvoziFetch.toBytes(fetched).length > 0) calls++;
waiting++;
_vuvoziFiles.write('soak.txt', 'world ' + world, false, function () {
    _vuvoziFiles.readText('soak.txt', function () { waiting--; }, function (e) { console.log('soak read failed: ' + e); waiting--; });
}, function (e) { console.log('soak write failed: ' + e); waiting--; });
_vuvoziStorage.set('world', String(world));
_vuvoziApp.registerEvent(count);
v.setFixedUpdate(count);
v.setOnPhysicsEvent(count);
var frames = 0, now = 1000;
var life = Number(globalThis.SOAK_FRAMES) || 3;
v.setLateUpdate(function (dt) {
    for (var i = 0; i < characters.length; i++) v.characterMove(characters[i], 1, 0);
    now += dt * 1000;
    V.render(now);
    if (++frames < life || waiting > 0) return;
    if (world % 100 === 0) console.log('soak world ' + world + ' bodies ' + bodies + ' ' + _vuvoziApp.ownedStats());
    _vuvoziApp.restart(String(world + 1));
});
