// sdk: 2.0
// A world that makes 2D bodies, characters, particle systems, paths, a texture and a tilemap, draws
// one frame and restarts, for scripts/soak/restarts. Every 100th world prints a "soak world" line
// with the owned-handle statistics.
var V = _vuvozi2d;
var world = Number(_vuvoziApp.launchUrl()) || 0;
V.physicsConfigure(0, -980, 64, 4);
var scene = V.createScene();
V.openScene(scene);
var held = [];
function entity() {
    var h = V.createEntity();
    held.push(h);
    V.addEntityToScene(scene, h.id);
    return h.id;
}
for (var i = 0; i < 20; i++) {
    var e = entity();
    V.setPosition(e, i * 30, 100);
    V.physicsAddCircle(V.physicsCreateBody(e, 2), 10, 0, 0, 0.5, 0.1, false, 1, 0xffff);
}
for (var i = 0; i < 5; i++) V.characterCreate(entity(), 0, 0, 0, 20, 8, 45, 1, 0xffff);
for (var i = 0; i < 5; i++) {
    var e = entity();
    V.setParticles(e, 0, 1, 1, 64);
    V.particlesConfig(e, new Float32Array([3, 1, 0, 2, 2, 1, 1]));
    V.particlesSpawn(e, 32);
}
for (var i = 0; i < 5; i++) V.setPath(entity(), new Float32Array([0, 0, 50, 0, 50, 50, 0, 50]), 4, true);
function next() {
    V.render(world * 16);
    if (world % 100 === 0) console.log('soak world ' + world + ' ' + _vuvoziApp.ownedStats());
    _vuvoziApp.restart(String(world + 1));
}
V.createTexture(_vuvoziFetch.local('tile.png'), function (texture) {
    var map = V.createTilemap(texture, 8, 8, 16, 16, 2, 2, new Uint32Array(64).fill(1));
    V.addEntityToScene(scene, map);
    next();
}, function (e) { console.log('soak texture failed: ' + e); next(); });
