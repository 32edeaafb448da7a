// sdk: 2.0
// The server of the goodbye test, run as an app. Launched as "restart-same.js" it sends ten reliable
// messages to a client as it connects and restarts in the same frame; as "restart-next.js" it
// restarts in the frame after; as "listen.js" it only reports what it receives. The world after the
// restart listens again.
(function () {
  var net = _vuvoziNet, launch = net.launch(), url = _vuvoziApp.launchUrl() || '';
  var mode = url.indexOf('restart-same') >= 0 ? 'same' : url.indexOf('restart-next') >= 0 ? 'next' : 'listen';
  var world = url === 'after' ? 'after' : 'first';
  console.info('[test] server ' + world + ' listening: ' + net.listen(launch.port, launch.maxClients));
  var frame = 0, restartAt = -1;
  setInterval(function () {
    if (++frame === restartAt) _vuvoziApp.restart('after');
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      var kind = r[i], slot = r[i + 1], third = r[i + 2], payload = r[i + 3];
      if (kind === 1 && world === 'first' && mode !== 'listen') {
        for (var k = 0; k < 10; k++) if (!net.send(slot, 0, 'match over ' + k)) console.info('[test] send refused');
        if (mode === 'same') _vuvoziApp.restart('after');
        else restartAt = frame + 1;
      } else if (kind === 3) {
        console.info('[test] server got ' + payload);
      } else if (kind === 2) {
        console.info('[test] server: client left: ' + net.reasonString(third, true));
      }
    }
  }, 16);
})();
