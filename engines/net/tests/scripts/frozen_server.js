// sdk: 2.0
// The server of the frozen-client test. Every frame it sends the frame's number to each client on
// the reliable channel and logs the frame; once two clients are in and the file "go" lies beside
// it, it restarts. The world after the restart ("after") listens again and does the same.
(function () {
  var net = _vuvoziNet, launch = net.launch();
  var world = _vuvoziApp.launchUrl() === 'after' ? 'after' : 'first';
  console.info('[test] server ' + world + ' listening: ' + net.listen(launch.port, launch.maxClients));
  var frame = 0, clients = [], looking = false, restarted = false;
  setLoop(function () {
    if (restarted) return;
    frame++;
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      var slot = r[i + 1];
      if (r[i] === 1) {
        clients.push(slot);
        console.info('[test] ' + world + ' client in: slot ' + slot);
      } else if (r[i] === 2) {
        clients = clients.filter(function (s) { return s !== slot; });
      }
    }
    for (var k = 0; k < clients.length; k++)
      if (!net.send(clients[k], 0, world + ' ' + frame)) console.info('[test] send refused');
    console.info('[test] ' + world + ' frame ' + frame);
    if (world !== 'first' || clients.length < 2 || looking) return;
    looking = true;
    _vuvoziFiles.stat('go', function (entry) {
      looking = false;
      if (!entry || restarted) return;
      restarted = true;
      console.info('[test] restarting after frame ' + frame);
      _vuvoziApp.restart('after');
    }, function () { looking = false; });
  });
})();
