// The slot-limit test: the server keeps its clients for a while and then stops; each client
// reports whether it got in.
(function () {
  var net = _vuvoziNet;
  var launch = net.launch();
  var isServer = launch.role === 'server';
  if (isServer) net.listen(launch.port, launch.maxClients);
  else net.connect(launch.address);

  var connected = 0, lingerUntil = 0, done = false, deadline = Date.now() + 30000;
  while (!done && Date.now() < deadline) {
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      var kind = r[i], reason = r[i + 2];
      if (kind === 1) {
        connected++;
        console.info('[test] connected');
        // Give a further attempt time to be refused before the server stops.
        if (isServer && connected === launch.maxClients) lingerUntil = Date.now() + 1500;
      } else if (kind === 2 && !isServer) {
        console.info('[test] left: ' + net.reasonString(reason, false));
        done = true;
      } else if (kind === 4) {
        console.info('[test] refused: ' + net.reasonString(reason, false));
        done = true;
      }
    }
    if (isServer && lingerUntil && Date.now() > lingerUntil) done = true;
  }
  console.info('[test] ' + (isServer ? 'server had ' + connected : 'client done'));
})();
