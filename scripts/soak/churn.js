// sdk: 2.0
// The mixed churn of a long-running server, run by scripts/soak/run: screens of 200 nodes pushed
// and popped with tweens, 2D scenes of 50 entities with bodies, text and particles, canvas and SVG
// surfaces, all made and dropped, and the world restarted in turn from its own self-rescheduling
// loop, from the loop in the frame it pops a screen under a fade and pushes another (navigation-owned
// screens on the stack, presented, leaving and popped that frame), and from a 2D physics contact.
// Every world prints a "soak" line with its number and the owned-handle statistics when it starts
// and once a minute.
var T = _vuvoziTree, V = _vuvozi2d, C = _vuvoziCanvas;
var url = _vuvoziApp.launchUrl();
var world = /^[0-9]+$/.test(url || '') ? +url : 1;
var restartMs = +(globalThis.SOAK_RESTART_MS || 15000);
var restartFrom = ['loop', 'navigation', 'physics'][world % 3];
function report() {
    var stats = JSON.parse(_vuvoziApp.ownedStats());
    console.log('soak world ' + world + ' live ' + JSON.stringify(stats.live) + ' orphaned ' + JSON.stringify(stats.orphaned));
}
report();
setInterval(report, 60000);

// ---- UI: a home screen, then a fresh screen of 200 nodes pushed and popped with fades.
var home = T.create('screen');
T.routerOpen(0, home.id);
function fade(id, to) {
    var t = T.tweenCreate(new Float32Array([1, 0, 160, 0, 1, 0, 1, 1, 0, 0,
        0, 0, 0, 0, 1, 0, 160, 0, 2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, to]),
        ['opacity'], [id]);
    if (t && t.id) T.tweenControl(t.id, 0);
}
var fadeOut = T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,
    0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,
    0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]), ['opacity'], [0, 1], 0);
var pushed = 0;
function pushScreen(transition) {
    var screen = T.create('screen');  // the handle is dropped: navigation owns the screen
    var parent = T.create('box');
    T.insert(screen.id, parent.id);
    for (var i = 0; i < 198; i++) {
        var n = T.create(i % 10 === 0 ? 'text' : 'box');
        if (i % 10 === 0) T.setString(n.id, 'text', 'row ' + i);
        T.setStyle(n.id, 'height', 4);
        T.insert(parent.id, n.id);
        if (i % 20 === 0) fade(n.id, 0.5);
    }
    T.routerPush(0, screen.id, '', '', transition || 0);
    pushed++;
}

// ---- 2D: a scene of 50 entities with circle bodies, one text and one particle system.
var font = 0;
V.createFont(_vuvoziFetch.local('DejaVuSans.ttf'), function (f) { font = f; }, function (e) { console.log('soak font ' + e); });
V.physicsConfigure(0, -980, 64, 4);
var scene = 0, entities = [], held = [];
function makeScene() {
    scene = V.createScene();
    V.openScene(scene);
    var ground = V.createEntity();  // the circles land on it: contacts begin every scene
    held.push(ground);
    entities.push(ground.id);
    V.addEntityToScene(scene, ground.id);
    var groundBody = V.physicsCreateBody(ground.id, 0);
    V.physicsAddBox(groundBody, 1000, 10, 0, 0, 0.5, 0, false, 1, 0xffff);
    V.physicsSetContactEvents(groundBody, true);
    for (var i = 0; i < 50; i++) {
        var h = V.createEntity();  // the handle is kept while the scene holds the entity
        held.push(h);
        var e = h.id;
        entities.push(e);
        V.addEntityToScene(scene, e);
        V.setPosition(e, (i % 10) * 40, 200 + Math.floor(i / 10) * 40);
        var b = V.physicsCreateBody(e, 2);
        V.physicsAddCircle(b, 10, 0, 0, 0.5, 0.1, false, 1, 0xffff);
        V.physicsSetContactEvents(b, true);
    }
    V.setText(entities[1], font, 'world ' + world + ' scene ' + scene, 24, false);
    V.setParticles(entities[2], 0, 1, 1, 64);
    V.particlesConfig(entities[2], new Float32Array([3, 1, 0, 2, 2, 1, 1]));
    V.particlesSpawn(entities[2], 32);
}
function dropScene() {
    for (var i = 0; i < entities.length; i++) V.destroyEntity(entities[i]);
    entities = [];
    held = [];
    V.destroyScene(scene);
}

// ---- canvas and SVG surfaces, made and destroyed.
var rect = new Float32Array([23, 32, 0, 0, 60, 60, 34, 0]);
var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><circle cx="24" cy="24" r="20" fill="#08f"/></svg>';
function surfaces() {
    var s = C.rasterize(0, 64, 64, 1, rect, rect.length, []);
    if (s && s.id) C.destroySurface(s.id);
    C.loadImage(svg, -1, function (h) { C.destroySurface(h.id); }, function () {});
}

// ---- the loop: reschedules itself at its end, the pattern that kept replaced worlds ticking.
var started = 0, frame = 0, restarted = false, contactRestart = false;
function restart() {
    restarted = true;
    _vuvoziApp.restart(String(world + 1));
}
V.setOnPhysicsEvent(function (a, b, kind) {
    if (contactRestart && !restarted && kind === 0) restart();
});
makeScene();
function loop(dt) {
    var now = Date.now();
    if (!started) started = now;
    frame++;
    if (frame % 30 === 0) pushScreen();
    if (frame % 30 === 15 && pushed > 0) T.routerPop(-1);
    if (frame % 60 === 0) { dropScene(); makeScene(); }
    if (frame % 15 === 0) surfaces();
    V.render(now);
    if (!restarted && !contactRestart && now - started >= restartMs) {
        if (restartFrom === 'physics') {
            contactRestart = true;  // the next contact that begins restarts
        } else {
            if (restartFrom === 'navigation') {
                pushScreen();
                pushScreen();
                T.routerPop(-1, -1);
                T.routerPop(-1, fadeOut);
                pushScreen(fadeOut);
            }
            restart();
        }
    }
    setTimeout(loop, 16);
}
setTimeout(loop, 16);
