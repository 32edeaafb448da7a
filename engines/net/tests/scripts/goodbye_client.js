// sdk: 2.0
// The client of the goodbye test, run as an app: reports what the server sends until it leaves;
// launched as "leave.js" it sends ten reliable messages as it connects and disconnects in the same
// frame.
(function () {
  var net = _vuvoziNet, launch = net.launch(), url = _vuvoziApp.launchUrl() || '';
  var leaving = url.indexOf('leave') >= 0, gone = false;
  console.info('[test] client connecting: ' + net.connect(launch.address));
  setInterval(function () {
    if (gone) return;
    var r = net.poll();
    for (var i = 0; r && i < r.length; i += 4) {
      var kind = r[i], third = r[i + 2], payload = r[i + 3];
      if (kind === 1) {
        console.info('[test] client connected');
        if (!leaving) continue;
        for (var k = 0; k < 10; k++) if (!net.send(0, 0, 'bye ' + k)) console.info('[test] send refused');
        net.disconnect();
        gone = true;
        console.info('[test] client left');
        return;
      } else if (kind === 3) {
        console.info('[test] client got ' + payload);
      } else if (kind === 2 || kind === 4) {
        console.info('[test] client: ' + net.reasonString(third, false));
        gone = true;
      }
    }
  }, 16);
})();
