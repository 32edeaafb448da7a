#!/usr/bin/env python3
"""examples/server as a game server would run: a dedicated server and a headless client on
127.0.0.1 for a bounded number of frames; the server checks its own world and prints
"example: ok"."""
import os
import shutil
import socket
import sys

import hosttest

exe = sys.argv[1]
example = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                        "examples", "server"))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


ENV = {"VUVOZI_NET_BIND": "127.0.0.1"}
port = free_port()
with hosttest.Host(exe) as host:
    game = host.path("game")
    shutil.copytree(example, game)
    app = os.path.join(game, "app.js")
    server = host.start([app, "--server", "--port", str(port)], env=dict(ENV, VUVOZI_MAX_FRAMES="440"))
    seen = hosttest.wait_for_line(server, "[net] listening on 127.0.0.1:%d (max 16)" % port, timeout=60)
    client = host.start([app, "--connect", "127.0.0.1:%d" % port], env=dict(ENV, VUVOZI_MAX_FRAMES="400"))
    client_out = client.communicate(timeout=120)[0].decode("utf-8", "replace")
    server_out = (seen + server.communicate(timeout=120)[0]).decode("utf-8", "replace")
sys.stdout.write("--- server ---\n%s--- client ---\n%s" % (server_out, client_out))
if server.returncode != 0 or client.returncode != 0:
    hosttest.fail("exit status %d (server), %d (client)" % (server.returncode, client.returncode))
hosttest.expect_in_order(client_out, [
    "[INFO] client: the server says: welcome to the arena",
    "[INFO] client: 20 snapshots of 8 characters, then bye",
])
hosttest.expect_in_order(server_out, [
    "[INFO] server: 8/8 characters arrived",
    "[INFO] server: 20/20 crates resting on the floor",
    "[INFO] server: the guard saw 0 walkers behind the wall and 8 after they came round",
    "[INFO] server: a client said hello 1, bye 1 after at least 20 snapshots",
    "[INFO] server: example: ok",
    "[server] stopping after 440 frames",
])

# Offline, bounded by frames alone: the run steps its clock by 16 ms a frame, so 440 frames
# simulate the same seconds as the server's paced ones.
with hosttest.Host(exe) as host:
    game = host.path("game")
    shutil.copytree(example, game)
    status, out = host.run([os.path.join(game, "app.js")], env={"VUVOZI_MAX_FRAMES": "440"}, timeout=120)
sys.stdout.write("--- offline ---\n%s" % out)
if status != 0:
    hosttest.fail("offline exit status %d" % status)
hosttest.expect_in_order(out, ["[INFO] offline: 8/8 characters arrived", "[INFO] offline: example: ok"])
print("2 passed, 0 failed")
