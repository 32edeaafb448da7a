#!/usr/bin/env python3
"""Big texts against the frame loop. The paced (60 Hz) app records its longest gap between two
frames while (1) `readText` reads a 256 MB file of plain ASCII, (2) the same of two-byte characters,
(3) one 32 MiB WebSocket text message arrives from a peer on 127.0.0.1; then (4) SIGTERM is sent
1 s into a `readText` of a 2^31 - 1-byte sparse file (judged by reading it through) and (5) 0.3 s
into a `readText` of the 256 MB file of two-byte characters, and the time to the host's orderly
exit (status 0) is measured. Goals: every longest gap under 250 ms (the frame loop only copies the
finished string), every exit within 2 s with status 0. Memory stays under about 2 GB."""
import os
import signal
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.abspath(os.path.join(build, "bin", "vorpane-server"))
MB = 1 << 20
GOAL_GAP_MS = 250
GOAL_EXIT_S = 2.0

APP = r"""// sdk: 2.0
var last = 0, worst = 0;
setLoop(function () {
  var now = Date.now();
  if (last && now - last > worst) worst = now - last;
  last = now;
});
function phase(name, start) {
  setTimeout(function () {
    worst = 0;
    start(function (what) {
      setTimeout(function () { console.log('gap ' + name + ' ' + worst + ' ms ' + what); next(); }, 200);
    });
  }, 300);
}
function read(file) {
  return function (done) {
    _vuvoziFiles.readText(file, function (t) { done('length ' + t.length); }, function (e) { done('refused ' + e.message); });
  };
}
var phases = [];
var mode = 'MODE';
if (mode === 'gaps') {
  phases.push(['ascii', read('ascii.txt')]);
  phases.push(['wide', read('wide.txt')]);
  phases.push(['websocket', function (done) {
    _vuvoziSocket.open('ws://127.0.0.1:PORT/', function (ev, data) {
      if (ev === 'message') done('message ' + data.length);
    });
  }]);
} else {
  phases.push(['reading', function () {
    _vuvoziFiles.readText(mode, function (t) { console.log('read ' + t.length); }, function (e) { console.log('refused ' + e.message); });
    setTimeout(function () { console.log('reading'); }, 0);
  }]);
}
function next() {
  var p = phases.shift();
  if (p) phase(p[0], p[1]); else console.log('done');
}
setTimeout(next, 500);
"""


def serve(sock):
    conn, _ = sock.accept()
    conn.settimeout(60)
    if not hosttest.ws_handshake(conn):
        return
    size = 32 * MB
    conn.sendall(b"\x81\x7f" + size.to_bytes(8, "big") + b"m" * size)
    try:
        conn.recv(64)
    except OSError:
        pass
    conn.close()


def write(path, unit, size):
    block = unit * (MB // len(unit))
    with open(path, "wb") as f:
        for _ in range(size // MB):
            f.write(block)


def gaps(folder):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(1)
    threading.Thread(target=serve, args=(sock,), daemon=True).start()
    with hosttest.Host(exe) as host:
        app = os.path.join(folder, "app.js")
        with open(app, "w") as f:
            f.write(APP.replace("MODE", "gaps").replace("PORT", str(sock.getsockname()[1])))
        status, out = host.run_until("[DEBUG] done", args=[app], timeout=300)
    sock.close()
    return [l[len("[DEBUG] gap "):] for l in out.splitlines() if l.startswith("[DEBUG] gap ")], status


def interrupted(folder, file, after):
    with hosttest.Host(exe) as host:
        app = os.path.join(folder, "app.js")
        with open(app, "w") as f:
            f.write(APP.replace("MODE", file))
        proc = host.start([app])
        hosttest.wait_for_line(proc, "[DEBUG] reading", timeout=60)
        time.sleep(after)
        began = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        out = proc.communicate(timeout=300)[0].decode("utf-8", "replace")
        return time.monotonic() - began, proc.returncode, out


with tempfile.TemporaryDirectory(prefix="vz-big-text-") as folder:
    write(os.path.join(folder, "ascii.txt"), b"a", 256 * MB)
    write(os.path.join(folder, "wide.txt"), "é".encode(), 256 * MB)
    lines, status = gaps(folder)
    worst = [int(l.split()[1]) for l in lines]
    for l in lines:
        print("big_text: longest frame gap during %s" % l)
    os.remove(os.path.join(folder, "ascii.txt"))
    with open(os.path.join(folder, "sparse.txt"), "wb") as f:
        f.truncate((1 << 31) - 1)
    exits = []
    for file, after, what in (("sparse.txt", 1.0, "a 2^31 - 1-byte sparse file being judged"),
                              ("wide.txt", 0.3, "256 MB of two-byte characters")):
        took, code, out = interrupted(folder, file, after)
        exits.append((took, code))
        print("big_text: SIGTERM %.1f s into readText of %s: exit %d after %.2f s" % (after, what, code, took))
ok = (status == 0 and len(worst) == 3 and max(worst) < GOAL_GAP_MS
      and all(code == 0 and took < GOAL_EXIT_S for took, code in exits))
print("big_text: goals (gaps under %d ms, exits within %.1f s with status 0) %s"
      % (GOAL_GAP_MS, GOAL_EXIT_S, "met" if ok else "missed"))
sys.exit(0 if ok else 1)
