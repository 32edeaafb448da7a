// The restart test: a server world that restarts drops its client and releases its port; the new
// world has no endpoint until it listens again.
(function () {
  var net = _vuvoziNet, app = _vuvoziApp;
  var launch = net.launch();
  var isServer = launch.role === 'server';
  if (isServer && app.launchUrl() === 'restarted') {
    console.info('[test] new world mode ' + net.mode());
    console.info('[test] listening again: ' + net.listen(launch.port, launch.maxClients) + ', mode ' + net.mode());
    return;
  }
  if (isServer) net.listen(launch.port, launch.maxClients);
  else net.connect(launch.address);
  var deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      // The client says hello once it is in, so both sides hold the connection when it ends.
      if (!isServer && r[i] === 1) net.send(0, 0, 'hello');
      if (isServer && r[i] === 3) {
        console.info('[test] client in, restarting');
        app.restart('restarted');  // the new world runs this script again before restart returns
        return;
      }
      if (!isServer && r[i] === 2) {
        console.info('[test] dropped');
        return;
      }
    }
  }
  console.info('[test] timed out');
})();
