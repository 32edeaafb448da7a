// sdk: 2.0
// A client of the frozen-client test: logs each message, and connects again when the server drops
// it.
(function () {
  var net = _vuvoziNet, launch = net.launch();
  console.info('[test] client connecting: ' + net.connect(launch.address));
  setLoop(function () {
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      var kind = r[i];
      if (kind === 1) console.info('[test] client connected');
      else if (kind === 3) console.info('[test] got ' + r[i + 3]);
      else if (kind === 2 || kind === 4) {
        console.info('[test] client: ' + net.reasonString(r[i + 2], false));
        net.connect(launch.address);
      }
    }
  });
})();
