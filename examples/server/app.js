// sdk: 2.0
// A small game server: a physics arena with falling crates, eight characters walking a navigation
// mesh around a wall, a guard whose line of sight is tested with rays, and clients that receive
// snapshots. Run it as a dedicated server and connect headless clients to it:
//   vorpane-server examples/server/app.js --server --port 40000
//   vorpane-server examples/server/app.js --connect 127.0.0.1:40000
// Without a role it runs the simulation alone. After CHECK_FRAME frames the server prints what it
// checked and "example: ok" when everything held. arena.lnav is the navigation test world (a floor
// of 24 x 20 m with a wall at x = 10 up to z = 12), written by the build's tests/nav_fixture.
(function () {
  const net = _vuvoziNet;
  const launch = net.launch();
  const role = launch ? launch.role : 'offline';
  const CHECK_FRAME = 420;

  /** @param {string} text */
  function say(text) { console.info(role + ': ' + text); }  // info, not log: log is [DEBUG]

  if (role === 'client') {
    runClient(launch ? launch.address : '');
    return;
  }
  if (role === 'server' && launch && !net.listen(launch.port, launch.maxClients)) say('cannot listen');

  const v = _vuvozi, nav = _vuvoziNav;
  v.createEngine();
  const scene = v.createScene();
  const camera = v.createEntity();
  v.attachCameraToAR(scene, camera.id);
  v.openScene(scene);
  /** Entity handles: an entity whose handle is collected is destroyed with its body. @type {VzHandle[]} */
  const keep = [camera];

  /** A static or dynamic box: centre, half extents, motion type (0 static, 2 dynamic), mass in kg.
   * @param {number} x @param {number} y @param {number} z @param {number} hx @param {number} hy
   * @param {number} hz @param {number} motion @param {number} mass */
  function box(x, y, z, hx, hy, hz, motion, mass) {
    const e = v.createEntity();
    keep.push(e);
    v.setPosition(e.id, x, y, z);
    return { entity: e.id, body: v.physicsCreateBox(e.id, hx, hy, hz, motion, mass) };
  }
  box(12, -0.5, 10, 12, 0.5, 10, 0, 0);        // the floor, top at y = 0
  box(10, 1.25, 5.75, 0.3, 1.25, 6.25, 0, 0);  // the wall: x 9.7..10.3, z -0.5..12
  /** @type {{entity: number, body: number}[]} */
  const crates = [];
  for (let i = 0; i < 20; i++) crates.push(box(16 + (i % 5) * 1.5, 1 + Math.floor(i / 5) * 1.2, 15 + (i % 3), 0.4, 0.4, 0.4, 2, 20));

  // Characters walk where their crowd agents lead: each frame moves a character by its agent's
  // velocity (m/s, given every frame).
  const mesh = nav.load(_vuvoziFetch.local('arena.lnav'));
  if (!mesh) say('no navigation mesh: ' + nav.lastError());
  const crowd = nav.crowdCreate(mesh, 8, 0.5);
  const capsule = v.physicsBuildCapsule(0.5, 0.3);
  v.physicsSetShapeOrigin(capsule, 0, 0.8, 0);
  // Agent parameters: radius 0.4 m, height 1.8 m, top speed 4 m/s, acceleration 10 m/s², the rest
  // at their defaults (the table of crowdAdd in the script reference).
  const agentParams = new Float32Array([0.4, 1.8, 4, 10, 0, 0, 2, 2, 65535, 0, 1, 1, 1]);
  /** @type {{entity: number, character: number, agent: number, target: number[]}[]} */
  const walkers = [];
  for (let i = 0; i < 8; i++) {
    const x = 7.5 + (i % 2), z = 9.4 + Math.floor(i / 2) * 0.8;
    const e = v.createEntity();
    keep.push(e);
    v.setPosition(e.id, x, 0.05, z);
    const walker = { entity: e.id, character: v.characterCreate(e.id, capsule, 45),
                     agent: nav.crowdAdd(crowd, x, 0, z, agentParams), target: [14 + (i % 2) * 2, 0, 7.5 + Math.floor(i / 2) * 1.6] };
    nav.crowdSetTarget(crowd, walker.agent, walker.target[0], 0, walker.target[2]);
    walkers.push(walker);
  }
  const records = new Float32Array(8 * 13);  // 13 floats per agent: position, velocity, ...
  const position = new Float32Array(3), hit = new Float32Array(7);

  /** How many walkers a guard at (16, 1.5, 6) sees: rays hit no body on the way (characters are
   * no bodies, so the ray passes them). */
  function guardSees() {
    let seen = 0;
    for (const w of walkers) {
      v.getWorldPosition(w.entity, position);
      const dx = position[0] - 16, dz = position[2] - 6;
      if (v.physicsRaycast(16, 1.5, 6, dx, 0, dz, 1, hit) === 0) seen++;
    }
    return seen;
  }
  const seenAtStart = guardSees();

  /** @type {number[]} */
  let clients = [];
  let frames = 0, snapshots = 0, hellos = 0, byes = 0;
  v.setLateUpdate(function (dt) {
    frames++;
    nav.crowdUpdate(crowd, dt);
    nav.crowdRead(crowd, records);
    for (const w of walkers) v.characterMove(w.character, records[w.agent * 13 + 3], records[w.agent * 13 + 5]);
    pollServer();
    if (frames % 6 === 0 && clients.length > 0) {
      // A snapshot: frame, count, then x and z of each walker; unreliable, 10 per second.
      const snap = new Float32Array(2 + walkers.length * 2);
      snap[0] = frames;
      snap[1] = walkers.length;
      walkers.forEach(function (w, i) {
        v.getWorldPosition(w.entity, position);
        snap[2 + i * 2] = position[0];
        snap[3 + i * 2] = position[2];
      });
      for (const c of clients) if (net.send(c, 1, snap)) snapshots++;
    }
    if (frames === CHECK_FRAME) check();
  });

  function pollServer() {
    const r = net.poll();
    for (let i = 0; r && i < r.length; i += 4) {
      const kind = r[i], slot = Number(r[i + 1]);
      if (kind === 1) {
        clients.push(slot);
        net.send(slot, 0, 'welcome to the arena');
      } else if (kind === 2) {
        clients = clients.filter(function (c) { return c !== slot; });
      } else if (kind === 3 && r[i + 3] === 'hello') {
        hellos++;
      } else if (kind === 3 && r[i + 3] === 'bye') {
        byes++;
      }
    }
  }

  function check() {
    let arrived = 0;
    for (const w of walkers) {
      v.getWorldPosition(w.entity, position);
      if (Math.hypot(position[0] - w.target[0], position[2] - w.target[2]) < 1) arrived++;
    }
    const velocity = new Float32Array(3);
    let resting = 0;
    for (const c of crates) {
      v.getWorldPosition(c.entity, position);
      v.physicsGetLinearVelocity(c.body, velocity);
      if (position[1] > 0 && position[1] < 3 && Math.hypot(velocity[0], velocity[1], velocity[2]) < 0.1) resting++;
    }
    const seenAtEnd = guardSees();
    say(arrived + '/8 characters arrived');
    say(resting + '/20 crates resting on the floor');
    say('the guard saw ' + seenAtStart + ' walkers behind the wall and ' + seenAtEnd + ' after they came round');
    const networked = role !== 'server' || (hellos > 0 && byes > 0 && snapshots > 0);
    if (role === 'server') say('a client said hello ' + hellos + ', bye ' + byes + ' after ' + (snapshots >= 20 ? 'at least 20' : snapshots) + ' snapshots');
    const ok = arrived === 8 && resting === 20 && seenAtStart === 0 && seenAtEnd === 8 && networked;
    say(ok ? 'example: ok' : 'example: FAILED');
  }

  /** The headless client: greets, counts snapshots, says bye after 20 and leaves.
   * @param {string} address */
  function runClient(address) {
    if (!net.connect(address)) say('cannot connect to ' + address);
    let got = 0, characters = 0, done = false;
    setLoop(function () {
      const r = net.poll();
      for (let i = 0; r && i < r.length; i += 4) {
        const kind = r[i], payload = r[i + 3];
        if (kind === 1) {
          net.send(0, 0, 'hello');
        } else if (kind === 3 && typeof payload === 'string') {
          say('the server says: ' + payload);
        } else if (kind === 3 && payload instanceof ArrayBuffer) {
          const snap = new Float32Array(payload);
          characters = snap[1];
          if (++got === 20 && !done) {
            done = true;
            net.send(0, 0, 'bye');
            say('20 snapshots of ' + characters + ' characters, then bye');
          }
        } else if (kind === 2 || kind === 4) {
          say('left: ' + net.reasonString(Number(r[i + 2]), false));
        }
      }
    });
  }
})();
