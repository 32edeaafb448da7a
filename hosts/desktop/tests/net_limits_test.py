"""Sockets and slow peers on 127.0.0.1.

Under an open-file limit of 256, an app that opens 200 WebSockets gets at most the host's bound of
them (a quarter of the limit) and an "error" for each of the others, with one log line for the run
of refusals; the host keeps working (a fetch answers while the sockets are open, a socket opens
again once they are closed) and ends with status 0.

Forty fetches from a server that drips its answers (a byte every half second) do not hold back a
fetch from a healthy server nor a fetch answered from the device cache: both answer before any
drip has ended, and every drip completes.
"""
import os
import resource
import signal
import subprocess
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]

FILE_LIMIT = 256
SOCKETS = 200


def hold(conn, stop):
    """Holds a WebSocket client until it goes."""
    while conn.recv(4096):
        pass


SOCKETS_JS = r"""
var URL = 'ws://127.0.0.1:WSPORT/', N = NSOCKETS;
var opened = 0, refused = 0, others = [], ids = [];
function onEvent(ev, data) {
  if (ev === 'open') opened++;
  else if (ev === 'error' && data.indexOf('websocket: too many open connections') === 0) refused++;
  else others.push(ev + ' ' + data);
  if (opened + refused + others.length === N) settled();
}
function settled() {
  console.log('sockets ' + opened + ' open, ' + refused + ' refused, ' + others.length + ' other' +
              (others.length ? ': ' + others[0] : ''));
  _vuvoziFetch.fetch('http://127.0.0.1:HTTPPORT/json', {cache: 'no-store'},
    function (id, status) { console.log('fetch with the sockets open ' + status); closeAll(); },
    function (e) { console.log('fetch with the sockets open failed ' + e); closeAll(); });
}
function closeAll() {
  ids.forEach(function (id) { _vuvoziSocket.close(id); });
  tryAgain(50);
}
// Closed connections' threads end promptly but not at once: a refusal meanwhile is tried again.
function tryAgain(left) {
  setTimeout(function () {
    var id = _vuvoziSocket.open(URL, function (ev, data) {
      if (ev === 'open') { console.log('a socket opens again'); _vuvoziSocket.close(id); }
      else if (left > 0) tryAgain(left - 1);
      else console.log('no socket opens again: ' + data);
    });
  }, 100);
}
for (var i = 0; i < N; i++) ids.push(_vuvoziSocket.open(URL, onEvent));
"""

DRIPS = 40
DRIP_BYTES = 10

DRIP_JS = r"""
var base = 'http://127.0.0.1:HTTPPORT/', N = NDRIPS, ended = 0, good = 0;
function dripDone(ok) {
  ended++;
  if (ok) good++;
  if (ended === N) console.log('drips ' + good + ' of ' + N + ' completed');
}
// The copy kept by the device cache answers a later force-cache fetch on the IO pool.
_vuvoziFetch.fetch(base + 'bytes/7', {cache: 'force-cache'}, function () {
  for (var i = 0; i < N; i++)
    _vuvoziFetch.fetch(base + 'drip/NBYTES?' + i, {cache: 'no-store'},
      function (id, status) { dripDone(status === 200); }, function () { dripDone(false); });
  // By then the drips hold whatever they can hold.
  setTimeout(function () {
    _vuvoziFetch.fetch(base + 'json', {cache: 'no-store'},
      function (id, status) { console.log('healthy ' + status + ' after ' + ended + ' drips ended'); },
      function (e) { console.log('healthy failed ' + e); });
    _vuvoziFetch.fetch(base + 'bytes/7', {cache: 'force-cache'},
      function (id, status, kept) { console.log('kept copy ' + kept + ' after ' + ended + ' drips ended'); },
      function (e) { console.log('kept copy failed ' + e); });
  }, 1500);
}, function (e) { console.log('first fetch failed ' + e); });
"""


def limit_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))


def check_sockets(http_port):
    server = hosttest.WsServer(hold, backlog=256, timeout=30)
    script = (SOCKETS_JS.replace("WSPORT", str(server.port)).replace("HTTPPORT", str(http_port))
              .replace("NSOCKETS", str(SOCKETS)))
    try:
        with hosttest.Host(exe, initial_js=script) as host:
            proc = subprocess.Popen([host.exe], env=host.env(), cwd=host.tmp, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, preexec_fn=limit_files)
            out = hosttest.wait_for_line(proc, "[DEBUG] a socket opens again", timeout=60)
            proc.send_signal(signal.SIGTERM)
            out += proc.communicate(timeout=60)[0]
            text = out.decode("utf-8", "replace")
    finally:
        server.close()
    print(text)
    assert proc.returncode == 0, proc.returncode
    bound = FILE_LIMIT // 4
    hosttest.expect_in_order(text, [
        "[DEBUG] sockets %d open, %d refused, 0 other" % (bound, SOCKETS - bound),
        "[DEBUG] fetch with the sockets open 200",
        "[DEBUG] a socket opens again",
    ])
    refusals = [l for l in text.splitlines() if "websocket: refused" in l]
    # One line for the whole run of refusals, the retries after the close included.
    assert refusals == [
        "[ERROR] websocket: refused: %d connections are open, the most this host allows "
        "(a quarter of the open-file limit, 512 at most)" % bound], refusals


def check_drips(http_port):
    script = (DRIP_JS.replace("HTTPPORT", str(http_port)).replace("NDRIPS", str(DRIPS))
              .replace("NBYTES", str(DRIP_BYTES)))
    with hosttest.Host(exe, initial_js=script) as host:
        status, text = host.run_until("[DEBUG] drips %d of %d completed" % (DRIPS, DRIPS), timeout=120)
    print(text)
    assert status == 0, status
    lines = text.splitlines()
    for answer in ("healthy 200", "kept copy true"):
        assert "[DEBUG] %s after 0 drips ended" % answer in lines, answer


server = http_server.start()
try:
    check_sockets(server.server_address[1])
    check_drips(server.server_address[1])
finally:
    server.shutdown()
print("2 passed, 0 failed")
