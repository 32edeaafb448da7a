"""Two or more host processes on 127.0.0.1: a dedicated server (--server) and headless clients
(--connect) whose scripts talk through _vuvoziNet."""
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import hosttest

exe = sys.argv[1]
scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripts")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def script(name):
    with open(os.path.join(scripts, name), encoding="utf-8") as f:
        return f.read()


# Each process evaluates its script during start-up and then stops after one frame.
ENV = {"VUVOZI_MAX_FRAMES": "1", "VUVOZI_NET_BIND": "127.0.0.1"}


def start_server(host, args):
    proc = host.start(args, env=ENV)
    lines = []
    deadline = time.time() + 30
    while time.time() < deadline:
        line = proc.stdout.readline().decode("utf-8", "replace")
        if not line:
            break
        lines.append(line)
        if line.startswith("[net] listening on "):
            return proc, lines
    proc.kill()
    hosttest.fail("server did not listen:\n" + "".join(lines))


def finish(proc, lines, name):
    # Read through the same buffered reader that start_server used (communicate would skip
    # what it already buffered); the output is far smaller than a pipe holds.
    proc.wait(timeout=60)
    out = "".join(lines) + proc.stdout.read().decode("utf-8", "replace")
    sys.stdout.write("--- %s ---\n%s" % (name, out))
    if proc.returncode != 0:
        hosttest.fail("%s ended with status %d" % (name, proc.returncode))
    return out


def one_client(name, port):
    """A server and one client running the script; their outputs (server, client)."""
    with hosttest.Host(exe, initial_js=script(name)) as host:
        server, early = start_server(host, ["--server", "--port", str(port)])
        client = host.start(["--connect", "127.0.0.1:%d" % port], env=ENV)
        client_out = finish(client, [], "client")
        server_out = finish(server, early, "server")
    return server_out, client_out


def exchange():
    port = free_port()
    server_out, client_out = one_client("exchange.js", port)
    received = [
        "[INFO] [test] received \"hello\" on channel 0",
        "[INFO] [test] received \"\" on channel 0",
        "[INFO] [test] received ArrayBuffer(3000) intact on channel 0",
    ]
    hosttest.expect_in_order(server_out, [
        "[server] VorPane Server 2.2.8 | launch arg: '' | role: server",
        "[net] listening on 127.0.0.1:%d (max 16)" % port,
        "[INFO] [test] server started: true",
        "[INFO] [test] connected, slot 0",
        *received,
        "[INFO] [test] peer left: disconnected",
        "[INFO] [test] done",
        "[server] loop: 60 Hz wall clock",
        "[server] shutdown",
    ])
    hosttest.expect_in_order(client_out, [
        "[client] VorPane Server 2.2.8 | launch arg: '' | role: client",
        "[net] connecting to 127.0.0.1:%d" % port,
        "[INFO] [test] client started: true",
        "[INFO] [test] connected, slot 0",
        *received,
        "[INFO] [test] done",
        "[client] shutdown",
    ])
    for out in (server_out, client_out):
        if "send refused" in out:
            hosttest.fail("a send was refused")
        if "[INFO] [test] oversize sends: false,false,false" not in out:
            hosttest.fail("an oversize send was not refused")
    # Each side logs the first oversize send of its connection, with the framed size and the limit.
    for out, line in ((server_out, "cnet: server: send of 1025 bytes refused: channel 1 takes at most 1024, tag "
                                   "byte included (a payload of at most 1023; client 0; logged once per connection)"),
                      (client_out, "cnet: client: send of 1025 bytes refused: channel 1 takes at most 1024, tag "
                                   "byte included (a payload of at most 1023; logged once per connection)")):
        if out.count("bytes refused: channel") != 1 or line not in out:
            hosttest.fail("expected exactly one oversize line: " + line)


def slot_limit():
    port = free_port()
    with hosttest.Host(exe, initial_js=script("slots.js")) as host:
        server, early = start_server(host, ["--server", "--port", str(port), "--max-clients", "2"])
        clients = [host.start(["--connect", "127.0.0.1:%d" % port], env=ENV) for _ in range(3)]
        outs = [finish(c, [], "client %d" % i) for i, c in enumerate(clients)]
        server_out = finish(server, early, "server")
    hosttest.expect_in_order(server_out, ["[net] listening on 127.0.0.1:%d (max 2)" % port,
                                          "[INFO] [test] server had 2"])
    got_in = [o for o in outs if "[INFO] [test] left: disconnected by server" in o]
    refused = [o for o in outs if "[INFO] [test] refused: connection denied" in o]
    if len(got_in) != 2 or len(refused) != 1:
        hosttest.fail("expected two clients in and one refused")


def goodbyes():
    """Reliable messages accepted by send arrive although the endpoint goes right after: a server
    that says "match over" and restarts in the same frame or the next, and a client that sends and
    disconnects in the same frame."""
    env = {"VUVOZI_NET_BIND": "127.0.0.1", "VUVOZI_MAX_FRAMES": "240"}
    client_env = {"VUVOZI_NET_BIND": "127.0.0.1", "VUVOZI_MAX_FRAMES": "150"}
    for server_app, client_app in (("restart-same.js", "stay.js"), ("restart-next.js", "stay.js"),
                                   ("listen.js", "leave.js")):
        port = free_port()
        with hosttest.Host(exe) as host:
            server_path = host.write("server/" + server_app, script("goodbye_server.js"))
            client_path = host.write("client/" + client_app, script("goodbye_client.js"))
            server = host.start([server_path, "--server", "--port", str(port)], env=env)
            lines = []
            deadline = time.time() + 30
            while time.time() < deadline:
                line = server.stdout.readline().decode("utf-8", "replace")
                if not line:
                    break
                lines.append(line)
                if line.startswith("[INFO] [test] server first listening: true"):
                    break
            client = host.start([client_path, "--connect", "127.0.0.1:%d" % port], env=client_env)
            client_out = finish(client, [], "client " + client_app)
            server_out = finish(server, lines, "server " + server_app)
        if client_app == "stay.js":
            hosttest.expect_in_order(client_out, ["[INFO] [test] client connected"] +
                                     ["[INFO] [test] client got match over %d" % k for k in range(10)])
            hosttest.expect_in_order(server_out, ["[INFO] [test] server after listening: true"])
        else:
            hosttest.expect_in_order(server_out, ["[INFO] [test] server got bye %d" % k for k in range(10)] +
                                     ["[INFO] [test] server: client left: disconnected"])
        for out in (client_out, server_out):
            if "send refused" in out or "not acknowledged" in out:
                hosttest.fail("a goodbye was refused or not acknowledged")


def restart_drops_clients():
    port = free_port()
    server_out, client_out = one_client("restart.js", port)
    hosttest.expect_in_order(server_out, [
        "[net] listening on 127.0.0.1:%d (max 16)" % port,
        "[INFO] [test] client in, restarting",
        "[INFO] [test] new world mode 0",
        "[net] listening on 127.0.0.1:%d (max 16)" % port,
        "[INFO] [test] listening again: true, mode 2",
    ])
    hosttest.expect_in_order(client_out, ["[INFO] [test] dropped"])


class Output:
    """A started host's output, read on a thread of its own so that no pipe fills up."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_for(self, what, seconds=30):
        """The index of the first line containing `what` (a text, or a function of the lines that
        answers an index or None); fails when none comes in time."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            found = what(self.lines) if callable(what) else next(
                (i for i, line in enumerate(self.lines) if what in line), None)
            if found is not None:
                return found
            time.sleep(0.02)
        hosttest.fail("no %r in time:\n%s" % (what, "\n".join(self.lines[-60:])))

    def finish(self):
        self._thread.join(timeout=30)
        return "\n".join(self.lines)


def frozen_client():
    """A server restarts while one of its two clients is stopped (SIGSTOP: a laptop asleep). The
    frame loop goes on while the swap waits for the stopped client's acknowledgements: the server
    logs its frames meanwhile, the answering client has every message sent to it before the restart
    and is served by the new world during the wait, and the stopped client's loss is a warning."""
    port = free_port()
    env = {"VUVOZI_NET_BIND": "127.0.0.1"}
    with hosttest.Host(exe) as host:
        server_app = host.write("server/app.js", script("frozen_server.js"))
        client_app = host.write("client/app.js", script("frozen_client.js"))
        procs = []
        try:
            server = host.start([server_app, "--server", "--port", str(port)], env=env)
            procs.append(server)
            server_out = Output(server)
            server_out.wait_for("[INFO] [test] server first listening: true")
            answering = host.start([client_app, "--connect", "127.0.0.1:%d" % port], env=env)
            procs.append(answering)
            answering_out = Output(answering)
            frozen = host.start([client_app, "--connect", "127.0.0.1:%d" % port], env=env)
            procs.append(frozen)
            frozen_out = Output(frozen)
            for out in (answering_out, frozen_out):
                out.wait_for("[INFO] [test] got first ")
            frozen.send_signal(signal.SIGSTOP)
            host.write("server/go", "")
            warned = server_out.wait_for("acknowledge")
            # The answering client is back and served by the new world.
            answering_out.wait_for(lambda lines: next(
                (i for i, line in enumerate(lines) if line.startswith("[INFO] [test] got after ")), None))
        finally:
            for i, proc in enumerate(procs):
                if proc.poll() is None:
                    # The stopped client ends on SIGKILL; the others stop in order.
                    proc.send_signal(signal.SIGKILL if i == 2 else signal.SIGTERM)
            for proc in procs:
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        lines = server_out.finish().split("\n")
        answering_lines = answering_out.finish().split("\n")
    sys.stdout.write("--- server ---\n%s\n--- answering client ---\n%s\n" % (
        "\n".join(lines), "\n".join(answering_lines)))
    restart = next(i for i, line in enumerate(lines) if line.startswith("[INFO] [test] restarting after frame "))
    last_first = int(lines[restart].rsplit(" ", 1)[1])
    # The server's frames went on during the wait: the new world logged its frames before the loss.
    after_frames = [int(line.rsplit(" ", 1)[1]) for line in lines[restart:warned]
                    if line.startswith("[INFO] [test] after frame ")]
    if len(after_frames) < 10 or after_frames != list(range(1, len(after_frames) + 1)):
        hosttest.fail("the server's frames stood still while the swap waited: %s" % after_frames)
    loss = lines[warned]
    if not re.fullmatch(r"\[WARN\] cnet: server: client [01] did not acknowledge \d+ reliable messages within "
                        r"1\.0 s of the close; they are lost to it", loss):
        hosttest.fail("the frozen client's loss is not one warning: " + loss)
    errors = [line for line in lines if line.startswith("[ERROR]")]
    if errors:
        hosttest.fail("error lines: %s" % errors)
    # The answering client got every message of the first world, in order, up to the restart, then
    # the new world's from its reconnection on without a gap, some sent during the wait.
    got = [line[len("[INFO] [test] got "):].split(" ") for line in answering_lines
           if line.startswith("[INFO] [test] got ")]
    first = [int(n) for w, n in got if w == "first"]
    after = [int(n) for w, n in got if w == "after"]
    if not first or first != list(range(first[0], last_first + 1)):
        hosttest.fail("the answering client lost messages of the first world: %s... up to %d" % (first[-5:], last_first))
    if not after or after != list(range(after[0], after[-1] + 1)) or after[0] > after_frames[-1]:
        hosttest.fail("the answering client was not served during the wait: %s (wait over after frame %d)" %
                      (after[:5], after_frames[-1]))


exchange()
slot_limit()
goodbyes()
restart_drops_clients()
frozen_client()
print("5 passed, 0 failed")
