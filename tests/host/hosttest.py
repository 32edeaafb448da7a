"""Runs the real host executable in a scratch folder and checks what it prints.

A run copies the executable (a symlink would resolve its runtime folder elsewhere) and the engine
modules it opens on first use (vorpane-*.so beside it) into <tmp>/bin, gives it a runtime folder, sets HOME to <tmp>/home and starts it with the given
arguments and environment.
"""
import base64
import glob
import hashlib
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib


# Sanitizer builds (scripts/sanitize sets VZ_SANITIZER) shadow every allocation and hold freed
# blocks back, so bounds on the host's resident size do not hold there.
SANITIZED = bool(os.environ.get("VZ_SANITIZER"))


def assert_memory_below(mb, limit):
    """A bound on resident megabytes, checked except in sanitizer builds."""
    if not SANITIZED:
        assert mb < limit, mb


# Script lines that open a 3D scene with a static ground box and, on the third late update, cast a
# ray down at it: "ray ground" proves the physics module was found and works. The scene's entities
# are kept in `keepAlive`.
PHYSICS_RAY_JS = r"""const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 20, 1, 20, 0, 0);
globalThis.keepAlive = [cam, ground];
let frames = 0;
v.setLateUpdate(() => {
  if (++frames !== 3) return;
  const who = v.physicsRaycast(0, 10, 0, 0, -1, 0, 20, new Float32Array(7));
  console.log('ray', who === ground.id ? 'ground' : who);
});
"""

class Host:
    def __init__(self, exe, runtime_dir=None, initial_js=None, keep=False, modules=True):
        self.tmp = tempfile.mkdtemp(prefix="vzhost-")
        self.keep = keep
        self.bin = os.path.join(self.tmp, "bin")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.bin)
        os.makedirs(self.home)
        self.exe = os.path.join(self.bin, os.path.basename(exe))
        shutil.copy2(exe, self.exe)
        if modules:
            for module in glob.glob(os.path.join(os.path.dirname(exe), "vorpane-*.so")):
                shutil.copy2(module, self.bin)
        rt = os.path.join(self.bin, "runtime")
        if initial_js is not None:
            os.makedirs(rt)
            with open(os.path.join(rt, "initial.js"), "w", encoding="utf-8",
                      errors="surrogateescape") as f:
                f.write(initial_js)
        else:
            src = runtime_dir or os.path.join(os.path.dirname(exe), "runtime")
            shutil.copytree(src, rt)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, rel, text, mode="w"):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        kw = {} if "b" in mode else {"encoding": "utf-8", "errors": "surrogateescape"}
        with open(p, mode, **kw) as f:
            f.write(text)
        return p

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VUVOZI_")}
        env["HOME"] = self.home
        env.pop("XDG_DATA_HOME", None)
        env.update(extra or {})
        return env

    def run(self, args=(), env=None, timeout=60, cwd=None):
        p = subprocess.run([self.exe, *args], env=self.env(env), cwd=cwd or self.tmp,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def run_split(self, args=(), env=None, timeout=60, cwd=None):
        """As run, with standard output and standard error apart: (status, out, err)."""
        p = subprocess.run([self.exe, *args], env=self.env(env), cwd=cwd or self.tmp,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return (p.returncode, p.stdout.decode("utf-8", "replace"),
                p.stderr.decode("utf-8", "replace"))

    def start(self, args=(), env=None, cwd=None):
        return subprocess.Popen([self.exe, *args], env=self.env(env), cwd=cwd or self.tmp,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def run_until(self, line, args=(), env=None, timeout=30, sig=signal.SIGTERM, cwd=None):
        """Starts the host, waits for the output line `line`, then sends `sig` and waits for the
        exit. Returns the exit status and the whole output; fails when the line never comes."""
        proc = self.start(args, env, cwd)
        out = wait_for_line(proc, line, timeout)
        proc.send_signal(sig)
        out += proc.communicate(timeout=timeout)[0]
        return proc.returncode, out.decode("utf-8", "replace")

    def close(self):
        if not self.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_for_line(proc, line, timeout=30, seen=b""):
    """Reads a started host's output until the whole line `line` came; returns the bytes read.
    `seen` is what earlier reads returned: a line they already read along counts. Kills the host
    and fails when it never comes."""
    out = b""
    deadline = time.monotonic() + timeout
    while ("\n" + line + "\n").encode() not in b"\n" + seen + out:
        left = deadline - time.monotonic()
        ready = select.select([proc.stdout], [], [], max(left, 0))[0] if left > 0 else []
        chunk = os.read(proc.stdout.fileno(), 65536) if ready else b""
        if not chunk:
            proc.kill()
            rest = proc.communicate()[0]
            fail("no line %r\n--- output ---\n%s" % (line, (out + rest).decode("utf-8", "replace")))
        out += chunk
    return out


def expect_in_order(out, patterns):
    """Each pattern (exact line, or ('re', regex)) must match a later line than the previous one."""
    lines = out.splitlines()
    pos = 0
    for pat in patterns:
        found = False
        while pos < len(lines):
            line = lines[pos]
            pos += 1
            if (isinstance(pat, tuple) and re.search(pat[1], line)) or line == pat:
                found = True
                break
        if not found:
            raise AssertionError("missing (in order): %r\n--- output ---\n%s" % (pat, out))


def expect_run(status, out, failure, patterns):
    """Echoes a run's output, then fails with failure % status unless the run ended with status 0,
    and checks patterns as expect_in_order does."""
    sys.stdout.write(out)
    if status != 0:
        fail(failure % status)
    expect_in_order(out, patterns)


def bomb_png(side):
    """A valid PNG of side x side grey pixels whose IDAT is small: 261 kB at side 16384."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    z = zlib.compressobj(9)
    row = bytes(side + 1)
    body = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", body) + chunk(b"IEND", b"")


def ws_handshake(conn):
    """Reads a WebSocket client's opening request on an accepted socket and answers it (status 101
    with the matching Sec-WebSocket-Accept); False when the client went away before its end."""
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        request += chunk
    key = [l.split(b":", 1)[1].strip() for l in request.split(b"\r\n")
           if l.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True



class WsServer:
    """A WebSocket server on 127.0.0.1: answers each client's handshake, then runs
    `behave(conn, stop)` on a thread of the client's own and closes the connection when it returns
    or the connection fails; close() sets `stop` and ends the accepting."""

    def __init__(self, behave, backlog=4, timeout=5):
        self.behave = behave
        self.timeout = timeout
        self.stop = threading.Event()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            conn.settimeout(self.timeout)
            if ws_handshake(conn):
                self.behave(conn, self.stop)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()

def opened_files(out):
    """The base names of the files the dynamic loader opened, from a run with LD_DEBUG=files."""
    return {line.split("file=")[1].split()[0].rsplit("/", 1)[-1]
            for line in out.splitlines() if "file=" in line and line.split("file=")[1].split()}


def compile_ts(exe, source):
    """The JavaScript that `tsc --strict` (the README's line) makes of one TypeScript app checked
    against the build's generated declarations (build/docs/vuvozi.d.ts beside build/bin); fails the
    test when tsc is missing or refuses the app."""
    declarations = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(exe))), "docs", "vuvozi.d.ts")
    tsc = shutil.which("tsc")
    if tsc is None:
        fail("tsc is missing: scripts/install-deps installs node-typescript")
    with tempfile.TemporaryDirectory() as tmp:
        p = subprocess.run([tsc, "--strict", "--target", "es2020", "--lib", "es2020", "--pretty", "false",
                            "--outDir", tmp, declarations, source], capture_output=True, text=True, timeout=120)
        if p.returncode != 0:
            fail("tsc --strict refused %s:\n%s%s" % (source, p.stdout, p.stderr))
        name = os.path.splitext(os.path.basename(source))[0] + ".js"
        compiled = glob.glob(os.path.join(tmp, "**", name), recursive=True)[0]
        with open(compiled, encoding="utf-8") as f:
            return f.read()


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)
