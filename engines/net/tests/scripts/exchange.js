// Both ends of the exchange test: the launch role says whether this process listens or connects.
// Each side sends "hello", an empty string and a 3,000-byte ArrayBuffer; the server answers once
// it has all three, the client leaves once it has the answer. Before that each side tries three
// sends above a channel's limit, which are refused (and logged once per connection).
(function () {
  var net = _vuvoziNet;
  var launch = net.launch();
  var isServer = launch.role === 'server';
  var started = isServer ? net.listen(launch.port, launch.maxClients) : net.connect(launch.address);
  console.info('[test] ' + launch.role + ' started: ' + started);

  function bytes(n) {
    var a = new Uint8Array(n);
    for (var i = 0; i < n; i++) a[i] = (i * 7 + 3) & 255;
    return a.buffer;
  }
  function describe(p) {
    if (!(p instanceof ArrayBuffer)) return JSON.stringify(p);
    var v = new Uint8Array(p), same = true;
    for (var i = 0; i < v.length; i++) if (v[i] !== ((i * 7 + 3) & 255)) same = false;
    return 'ArrayBuffer(' + p.byteLength + ')' + (same ? ' intact' : ' corrupted');
  }
  function sendAll(to) {
    [ 'hello', '', bytes(3000) ].forEach(function (p) {
      if (!net.send(to, 0, p)) console.info('[test] send refused');
    });
  }

  function oversize(to) {
    var sent = [net.send(to, 1, 'a'.repeat(1024)), net.send(to, 1, bytes(2000)), net.send(to, 0, bytes(70000))];
    console.info('[test] oversize sends: ' + sent.join(','));
  }

  var received = 0, done = false, deadline = Date.now() + 30000;
  while (!done && Date.now() < deadline) {
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      var kind = r[i], slot = r[i + 1], third = r[i + 2], payload = r[i + 3];
      if (kind === 1) {
        console.info('[test] connected, slot ' + slot);
        if (!isServer) {
          oversize(0);
          sendAll(0);
        }
      } else if (kind === 3) {
        received++;
        console.info('[test] received ' + describe(payload) + ' on channel ' + third);
        if (received === 3 && isServer) {
          oversize(slot);
          sendAll(slot);
        }
        if (received === 3 && !isServer) {
          net.disconnect();
          done = true;
        }
      } else if (kind === 2) {
        console.info('[test] peer left: ' + net.reasonString(third, isServer));
        done = true;
      } else if (kind === 4) {
        console.info('[test] could not connect: ' + net.reasonString(third, false));
        done = true;
      }
    }
  }
  console.info('[test] ' + (done ? 'done' : 'gave up'));
})();
