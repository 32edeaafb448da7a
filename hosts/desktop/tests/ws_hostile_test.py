"""WebSocket servers that misbehave on purpose, on 127.0.0.1: one that floods pings and never reads,
one that reads nothing while the script sends 100 MB, one that sends messages flat out (held back
while the script catches up, never dropped). The frame loop keeps running, memory stays bounded,
and SIGTERM ends the host promptly with status 0."""
import os
import resource
import signal
import socket
import sys
import time

import hosttest

exe = sys.argv[1]


def frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 127]) + n.to_bytes(8, "big")
    return head + payload


def flood(burst):
    """A server behaviour that sends burst after burst, flat out, and never reads."""
    def behave(conn, stop):
        conn.settimeout(0.5)
        while not stop.is_set():
            try:
                conn.sendall(burst)
            except socket.timeout:
                continue
    return behave


ping_flood = flood(frame(9, b"p" * 100) * 100)
message_flood = flood(frame(1, b"m" * 1000) * 1000)


def never_read(conn, stop):
    stop.wait()


APP = r"""// sdk: 2.0
var frames = 0, events = {};
setLoop(function () { frames += 1; });
var id = _vuvoziSocket.open('ws://127.0.0.1:PORT/', function (ev, data) {
  events[ev] = (events[ev] || 0) + 1;
  if (ev === 'open' && SEND) {
    var mb = new Array(1024 * 1024 + 1).join('x');
    for (var i = 0; i < 100; i++) _vuvoziSocket.send(id, mb);
    console.log('sent 100 MB');
  }
  if (ev !== 'message') console.log('event ' + ev + ' ' + data);
});
setInterval(function () {
  console.log('messages ' + (events.message || 0));
  console.log('frames ' + frames);
}, 250);
"""


def run(behave, send, seconds, until=None):
    """Runs the app against a server that behaves so; after the open event (and the line `until`,
    which a slow or loaded machine may take a while to reach) it runs `seconds` more."""
    server = hosttest.WsServer(behave)
    try:
        with hosttest.Host(exe) as host:
            os.makedirs(host.path("app"))
            host.write("app/app.js", APP.replace("PORT", str(server.port)).replace("SEND", "true" if send else "false"))
            proc = host.start([host.path("app", "app.js")])
            out = hosttest.wait_for_line(proc, "[DEBUG] event open ")
            if until:
                out += hosttest.wait_for_line(proc, until, timeout=60, seen=out)
            time.sleep(seconds)
            proc.send_signal(signal.SIGTERM)
            # The server neither reads nor closes before the host has ended: a shutdown stuck
            # behind it never ends (and this wait gives up).
            out += proc.communicate(timeout=60)[0]
            text = out.decode("utf-8", "replace")
            assert proc.returncode == 0, (proc.returncode, text[-2000:])
            assert text.rstrip().endswith("[server] shutdown"), text[-2000:]
            frames = [int(l.split()[-1]) for l in text.splitlines() if l.startswith("[DEBUG] frames ")]
            # Paced at 60 Hz: a loop blocked behind the socket would show a handful of frames; the
            # bound leaves room for a loaded machine.
            assert frames and frames[-1] >= 10 * seconds, (frames, text[-2000:])
            return text
    finally:
        server.close()


run(ping_flood, False, 2)
text = run(never_read, True, 2, until="[DEBUG] event error websocket: the server does not read (64 MiB unsent)")
assert "[DEBUG] sent 100 MB" in text, text[-2000:]
# The connection stays open: the script is handed messages frame after frame while the server
# waits in TCP for the rest.
text = run(message_flood, False, 2)
assert "[DEBUG] event error" not in text and "[DEBUG] event close" not in text, text[-2000:]
messages = [int(l.split()[-1]) for l in text.splitlines() if l.startswith("[DEBUG] messages ")]
assert len(messages) >= 4 and messages[-1] > messages[-3] > 0, messages
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
hosttest.assert_memory_below(peak_mb, 200)  # events costing 64 MiB at most, plus the host itself

print("1 passed, 0 failed")
