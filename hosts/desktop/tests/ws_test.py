"""The WebSocket client against servers on 127.0.0.1: a real one (python3-websockets) for the
protocol paths, raw-socket ones for the malformed cases. One script runs the cases one after the
other and prints every event; the host runs paced until the script prints "done"."""
import asyncio
import base64
import hashlib
import queue
import socket
import sys
import threading
import time

import websockets

import hosttest

exe = sys.argv[1]
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


# ---- the real server

server_notes = {}

async def handler(ws, path=None):
    try:
        await serve_path(ws, getattr(ws, "path", path))
    except websockets.ConnectionClosed:
        pass  # the client closes without a close frame


async def serve_path(ws, path):
    if path == "/echo":
        async for message in ws:
            server_notes.setdefault("echoed", []).append(message)
            if message == "bye":
                await ws.close()
                # The client echoes the status code in its reply.
                server_notes["echo close code"] = ws.close_code
                return
            await ws.send(message)
    elif path == "/binary":
        await ws.send(bytes(range(256)))  # a binary message
        await ws.wait_closed()
    elif path == "/frag":
        await ws.send(["ab", "c", "de"])  # one message in three frames
        await ws.wait_closed()
    elif path == "/ping":
        pong = await ws.ping(b"abc")
        await asyncio.wait_for(pong, 10)  # resolves only for a pong carrying the same payload
        await ws.send("pong matched")
        await ws.wait_closed()


def start_real_server():
    ready = queue.Queue()

    def run():
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        server = loop.run_until_complete(websockets.serve(handler, "127.0.0.1", 0, max_size=None))
        ready.put(server.sockets[0].getsockname()[1])
        loop.run_forever()

    threading.Thread(target=run, daemon=True).start()
    return ready.get(timeout=10)


# ---- raw servers

def read_request(conn):
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def accept_value(request):
    for line in request.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
            return base64.b64encode(hashlib.sha1(key + GUID).digest())
    return b""


def upgrade(conn, accept):
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")


def raw_server(behave):
    """Listens on 127.0.0.1 and runs behave(conn) for each connection, each on its own thread."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    sock.settimeout(60)

    def serve():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=lambda: guarded(behave, conn), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return sock.getsockname()[1]


def guarded(behave, conn):
    try:
        behave(conn)
    except OSError:
        pass


def plain_http(conn):
    read_request(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    conn.close()


def wrong_accept(conn):
    read_request(conn)
    upgrade(conn, base64.b64encode(b"\0" * 20))
    time.sleep(1)
    conn.close()


def oversized(conn):
    upgrade(conn, accept_value(read_request(conn)))
    conn.sendall(b"\x82\x7f" + (32 * 1024 * 1024 + 1).to_bytes(8, "big"))
    time.sleep(1)
    conn.close()


drop_stats = {}


def drops(conn):
    upgrade(conn, accept_value(read_request(conn)))
    conn.sendall(b"\x81\x05ready")
    got = b""
    while len(got) < 4096:  # some of what the app sends, then a reset
        chunk = conn.recv(4096)
        if not chunk:
            break
        got += chunk
    drop_stats["received"] = len(got)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
    conn.close()


# Frames no server may send, each failing the connection with a close frame of status 1002.
BAD_FRAMES = {
    "rsv": (b"\xc1\x01x", "the server set reserved bits (0x40) without an extension"),
    "opcode": (b"\x83\x01x", "the server sent reserved opcode 3"),
    "fragping": (b"\x09\x01p", "the server sent a fragmented control frame (opcode 9)"),
    "bigping": (b"\x89\x7e\x00\x7e" + b"p" * 126, "the server sent a control frame (opcode 9) above 125 bytes"),
}
close_codes = {}


def bad_frame(name):
    def behave(conn):
        upgrade(conn, accept_value(read_request(conn)))
        conn.sendall(BAD_FRAMES[name][0])
        reply = b""
        while len(reply) < 8:  # the client's close frame: two header bytes, the mask, a status
            chunk = conn.recv(64)
            if not chunk:
                break
            reply += chunk
        if len(reply) >= 8 and reply[0] == 0x88 and reply[1] == 0x82:
            close_codes[name] = ((reply[6] ^ reply[2]) << 8) | (reply[7] ^ reply[3])
        else:
            close_codes[name] = reply
        conn.close()
    return behave


def flood(conn):
    """Numbered messages flat out, then a close frame."""
    upgrade(conn, accept_value(read_request(conn)))
    burst = b"".join(b"\x81" + bytes([len(t)]) + t for t in (str(i).encode() for i in range(FLOOD)))
    conn.sendall(burst + b"\x88\x02\x03\xe8")
    time.sleep(5)
    conn.close()


FLOOD = 20000


def silent(conn):
    read_request(conn)
    time.sleep(300)  # never answers: the host's shutdown must not wait for it


# ---- the script

SCRIPT = r"""
var URL = %(urls)s;
var steps = [];
function next() { var s = steps.shift(); if (s) s(); else console.log('done'); }
function open(name, url, onEvent) {
  var id = _vuvoziSocket.open(url, function (ev, data) {
    console.log(name + ' ' + ev + (data ? ' ' + data : ''));
    if (onEvent) onEvent(id, ev, data);
    if (ev === 'close' || ev === 'error') next();
  });
  return id;
}
steps.push(function () {
  // Closed by the app right after sending: nothing more arrives, and the chain moves on at once.
  open('self', URL.echo, function (id, ev) {
    if (ev !== 'open') return;
    _vuvoziSocket.send(id, 'unheard');
    _vuvoziSocket.close(id);
    _vuvoziSocket.close(id);
    _vuvoziSocket.send(id, 'ignored');
    next();
  });
});
steps.push(function () {
  open('echo', URL.echo, function (id, ev, data) {
    if (ev === 'open') _vuvoziSocket.send(id, 'hi');
    // A message is sent whole, a NUL character included.
    if (ev === 'message' && data === 'hi') _vuvoziSocket.send(id, 'abc\0def');
    if (ev === 'message' && data === 'abc\0def') _vuvoziSocket.send(id, 'bye');
  });
});
steps.push(function () { open('wss', 'wss://x'); });
steps.push(function () { open('scheme', 'WS://127.0.0.1/'); });
steps.push(function () { open('nohost', 'ws://:80/'); });
steps.push(function () { open('refused', URL.refused); });
steps.push(function () { open('http', URL.http); });
steps.push(function () { open('accept', URL.accept); });
steps.push(function () {
  open('frag', URL.frag, function (id, ev) { if (ev === 'message') _vuvoziSocket.close(id), next(); });
});
steps.push(function () {
  // A binary message reaches the script as its bytes decoded as UTF-8: 0x80-0xFF each U+FFFD.
  _vuvoziSocket.open(URL.binary, function (ev, data) {
    if (ev !== 'message') return;
    var codes = [0, 65, 127, 128, 255].map(function (i) { return data.charCodeAt(i).toString(16); });
    console.log('binary ' + data.length + ' units: ' + codes.join(' '));
    next();
  });
});
steps.push(function () {
  open('ping', URL.ping, function (id, ev) { if (ev === 'message') _vuvoziSocket.close(id), next(); });
});
steps.push(function () { open('big', URL.big); });
['rsv', 'opcode', 'fragping', 'bigping'].forEach(function (name) {
  steps.push(function () { open(name, URL[name]); });
});
steps.push(function () {
  // A flood is handed over in order, a slice a frame, and the close after it.
  var n = 0, inFrame = 0, most = 0, bad = 0;
  var loop = setInterval(function () { most = Math.max(most, inFrame); inFrame = 0; }, 0);
  _vuvoziSocket.open(URL.flood, function (ev, data) {
    if (ev === 'message') { if (data !== String(n)) bad++; n++; inFrame++; return; }
    if (ev !== 'close') return;
    clearInterval(loop);
    most = Math.max(most, inFrame);
    console.log('flood ' + n + ' messages, ' + bad + ' out of order, at most ' + most + ' in a frame');
    next();
  });
});
steps.push(function () {
  var timer = 0, sent = 0, chunk = new Array(1025).join('x');
  open('drop', URL.drop, function (id, ev) {
    if (ev === 'message') timer = setInterval(function () { for (var i = 0; i < 50; i++) _vuvoziSocket.send(id, chunk); sent++; }, 1);
    if (ev === 'close') setTimeout(function () { clearInterval(timer); console.log('drop sends after close ok'); }, 200);
  });
});
steps.push(function () {
  // Left open for the shutdown: one connected, one waiting for its handshake answer.
  open('keep', URL.echo, function (id, ev) { if (ev === 'open') next(); });
});
steps.push(function () { open('stuck', URL.silent); next(); });
next();
"""


def main():
    real = start_real_server()
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
    urls = {
        "echo": "ws://127.0.0.1:%d/echo" % real,
        "frag": "ws://127.0.0.1:%d/frag" % real,
        "binary": "ws://127.0.0.1:%d/binary" % real,
        "ping": "ws://127.0.0.1:%d/ping" % real,
        "refused": "ws://127.0.0.1:%d/" % refused.getsockname()[1],
        "http": "ws://127.0.0.1:%d/" % raw_server(plain_http),
        "accept": "ws://127.0.0.1:%d/" % raw_server(wrong_accept),
        "big": "ws://127.0.0.1:%d/" % raw_server(oversized),
        "drop": "ws://127.0.0.1:%d/" % raw_server(drops),
        "silent": "ws://127.0.0.1:%d/" % raw_server(silent),
        "flood": "ws://127.0.0.1:%d/" % raw_server(flood),
    }
    for name in BAD_FRAMES:
        urls[name] = "ws://127.0.0.1:%d/" % raw_server(bad_frame(name))
    script = SCRIPT % {"urls": repr(urls).replace("'", '"')}
    with hosttest.Host(exe, initial_js=script) as host:
        # A shutdown that waited for the silent server would pass run_until's own time limit.
        status, text = host.run_until("[DEBUG] drop sends after close ok", timeout=60)

    print(text)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    port = urls["refused"].split(":")[2].rstrip("/")
    hosttest.expect_in_order(text, [
        "[DEBUG] self open",
        "[DEBUG] echo open",
        "[DEBUG] echo message hi",
        "[DEBUG] echo message abc\\x00def",
        "[DEBUG] echo close",
        "[DEBUG] wss error websocket: wss:// is not supported by this host (wss://x)",
        "[DEBUG] scheme error websocket: not a ws:// URL (WS://127.0.0.1/)",
        "[DEBUG] nohost error websocket: empty host (ws://:80/)",
        "[DEBUG] refused error websocket: cannot connect to 127.0.0.1:" + port,
        "[DEBUG] http error websocket: upgrade rejected: HTTP/1.1 200 OK",
        "[DEBUG] accept error websocket: upgrade rejected: Sec-WebSocket-Accept does not match the key",
        "[DEBUG] frag open",
        "[DEBUG] frag message abcde",
        "[DEBUG] binary 256 units: 0 41 7f fffd fffd",
        "[DEBUG] ping open",
        "[DEBUG] ping message pong matched",
        "[DEBUG] big open",
        "[DEBUG] big error websocket: oversized frame",
        "[DEBUG] rsv open",
        "[DEBUG] rsv error websocket: " + BAD_FRAMES["rsv"][1],
        "[DEBUG] opcode open",
        "[DEBUG] opcode error websocket: " + BAD_FRAMES["opcode"][1],
        "[DEBUG] fragping open",
        "[DEBUG] fragping error websocket: " + BAD_FRAMES["fragping"][1],
        "[DEBUG] bigping open",
        "[DEBUG] bigping error websocket: " + BAD_FRAMES["bigping"][1],
        ("re", r"^\[DEBUG\] flood %d messages, 0 out of order, at most \d+ in a frame$" % FLOOD),
        "[DEBUG] drop open",
        "[DEBUG] drop message ready",
        "[DEBUG] drop close",
        "[DEBUG] keep open",
        "[server] shutdown",
    ])
    for name, count in (("self", 1), ("drop close", 1), ("keep", 1), ("stuck", 0), ("done", 1),
                        ("drop sends after close ok", 1)):
        got = sum(1 for l in text.splitlines() if l.startswith("[DEBUG] " + name))
        if got != count:
            hosttest.fail("%d lines for %r, expected %d" % (got, name, count))
    if "abc\x00def" not in server_notes.get("echoed", []):
        hosttest.fail("the NUL message was not sent whole: %r" % server_notes.get("echoed"))
    if server_notes.get("echo close code") != 1000:
        hosttest.fail("close handshake: %r" % server_notes)
    most = [int(l.split()[-4]) for l in text.splitlines() if l.startswith("[DEBUG] flood ")]
    if len(most) != 1 or not 0 < most[0] <= 2048:
        hosttest.fail("flood slices: %r" % most)
    if close_codes != {name: 1002 for name in BAD_FRAMES}:
        hosttest.fail("close frames after a protocol error: %r" % close_codes)
    if drop_stats.get("received", 0) == 0:
        hosttest.fail("the dropping server received nothing")
    print("1 passed, 0 failed")


main()
