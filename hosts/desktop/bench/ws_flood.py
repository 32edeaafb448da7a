#!/usr/bin/env python3
"""A WebSocket peer on 127.0.0.1 floods the host with 4,000,000 one-byte messages (12 MB on the
wire) as fast as the host takes them, while the app counts them and its frames at the paced 60 Hz.
Goals: peak resident memory under 400 MB, and the paced loop above 30 frames a second over the
whole flood (and in its slowest second) until every message has been handed to the script in
order. A second run sends SIGTERM in the middle of the flood: the host ends with status 0 (the
time it took is reported)."""
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.abspath(os.path.join(build, "bin", "vorpane-server"))
MESSAGES = 4_000_000
GOAL_MB = 400
GOAL_FPS = 30

APP = r"""// sdk: 2.0
var frames = 0, n = 0, bad = 0, started = 0;
setLoop(function () { frames += 1; });
_vuvoziSocket.open('ws://127.0.0.1:PORT/', function (ev, data) {
  if (ev === 'open') { started = frames; console.log('open'); return; }
  if (ev !== 'message') { console.log('event ' + ev + ' ' + data); return; }
  if (data !== 'x') bad++;
  if (++n === COUNT) console.log('done ' + (frames - started) + ' frames, ' + bad + ' bad');
});
setInterval(function () { console.log('tick ' + frames + ' ' + n); }, 1000);
"""


def serve(sock, stop):
    """Accepts one connection, answers its handshake and sends the flood; waits for the host to go."""
    conn, _ = sock.accept()
    conn.settimeout(120)
    if not hosttest.ws_handshake(conn):
        return
    block = b"\x81\x01x" * 100_000
    try:
        for _ in range(MESSAGES // 100_000):
            if stop.is_set():
                break
            conn.sendall(block)
        conn.settimeout(1)
        while not stop.is_set():
            try:
                if not conn.recv(4096):
                    break
            except socket.timeout:
                continue
    except OSError:
        pass
    conn.close()


def peak_mb(pid):
    """The process's peak resident size so far (VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run(interrupt_after=None):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(1)
    stop = threading.Event()
    server = threading.Thread(target=serve, args=(sock, stop), daemon=True)
    server.start()
    app = APP.replace("PORT", str(sock.getsockname()[1])).replace("COUNT", str(MESSAGES))
    with hosttest.Host(exe) as host:
        host.write("app/app.js", app)
        proc = host.start([host.path("app", "app.js")])
        out = hosttest.wait_for_line(proc, "[DEBUG] open", timeout=60)
        began = time.monotonic()
        if interrupt_after is None:
            line = None
            while line is None:
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                out += chunk
                for l in out.decode("utf-8", "replace").splitlines():
                    if l.startswith("[DEBUG] done "):
                        line = l
            took = time.monotonic() - began
        else:
            time.sleep(interrupt_after)
            line, took = None, 0.0
        peak = peak_mb(proc.pid)
        term = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        out += proc.communicate(timeout=120)[0]
        ended = time.monotonic() - term
        stop.set()
        sock.close()
        text = out.decode("utf-8", "replace")
        ticks = [tuple(int(x) for x in l.split()[2:4]) for l in text.splitlines() if l.startswith("[DEBUG] tick ")]
        return line, took, peak, ended, proc.returncode, ticks, text


line, took, peak, ended, status, ticks, text = run()
if not line:
    sys.exit("ws_flood: the flood never finished (status %d)\n%s" % (status, text[-3000:]))
frames = int(line.split()[2])
fps = frames / took
# The slowest whole second while the flood was being handed over.
rates = [b[0] - a[0] for a, b in zip(ticks, ticks[1:]) if a[1] < MESSAGES]
slowest = min(rates) if rates else 0
print("ws_flood: %d one-byte messages handed over in %.1f s (%d frames, %.1f frames/s, slowest second %d"
      " frames; goal > %d), peak resident %.0f MB (goal < %d MB), %s; SIGTERM after it took %.2f s"
      % (MESSAGES, took, frames, fps, slowest, GOAL_FPS, peak, GOAL_MB, line.split(", ")[-1], ended))
_, _, peak2, ended2, status2, _, text2 = run(interrupt_after=3)
print("ws_flood: SIGTERM 3 s into the flood: ended in %.2f s with status %d (peak resident %.0f MB)"
      % (ended2, status2, peak2))
ok = (peak < GOAL_MB and peak2 < GOAL_MB and fps > GOAL_FPS and slowest > GOAL_FPS and status == 0
      and status2 == 0 and line.endswith(" 0 bad"))
sys.exit(0 if ok else 1)
