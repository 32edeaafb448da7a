"""A script's text never writes a line of a request: against a server on 127.0.0.1 that keeps
every request head it receives, a WebSocket path or a fetch URL holding spaces, controls and line
breaks arrives percent-encoded inside the request line (tabs and line breaks dropped, as browsers
do), and a fetch whose header name, header value or method would end a line is refused with one
error line and sends nothing."""
import base64
import hashlib
import socket
import sys
import threading

import hosttest

exe = sys.argv[1]
heads = []


def serve(listener):
    listener.settimeout(60)
    for _ in range(16):
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                head += chunk
            heads.append(head)
            if b"upgrade: websocket" in head.lower():
                key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n")
                       if l.lower().startswith(b"sec-websocket-key:")][0]
                accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
                conn.sendall(b"\x88\x02\x03\xe8")  # close 1000: the client answers and ends
                try:
                    conn.recv(64)
                except OSError:
                    pass
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
port = listener.getsockname()[1]
threading.Thread(target=serve, args=(listener,), daemon=True).start()

APP = r"""// sdk: 2.0
var base = 'http://127.0.0.1:%(port)d';
var steps = [];
function next() { var s = steps.shift(); if (s) s(); else console.log('done'); }
function fetchCase(name, url, options) {
  steps.push(function () {
    _vuvoziFetch.fetch(url, options, function (b, status) { console.log(name + ' sent ' + status); next(); },
      function (e) { console.log(name + ' refused: ' + e); next(); });
  });
}
function socketCase(name, url) {
  steps.push(function () {
    var done = false;
    _vuvoziSocket.open(url, function (event, data) {
      if (done || (event !== 'close' && event !== 'error')) return;
      done = true;
      console.log(name + ' ' + event + (data ? ': ' + data : ''));
      next();
    });
  });
}
socketCase('ws path', 'ws://127.0.0.1:%(port)d/a b\r\nX-Injected: 1\r\n\r\n');
socketCase('ws query', 'ws://127.0.0.1:%(port)d/q?x=a b\u0001\u00e9"<>\'`');
socketCase('ws host', 'ws://127.0.0.1\r\nX-Host: 1:%(port)d/');
fetchCase('header value', base + '/h1', {headers: {'X-A': 'v\r\nX-HdrInj: 6'}});
fetchCase('header value lf', base + '/h2', {headers: {'X-A': 'v\nX-HdrInj: 7'}});
fetchCase('header name', base + '/h3', {headers: {'X-B\r\nX-HdrInj: 8\r\nX-C': 'v'}});
fetchCase('header space name', base + '/h4', {headers: {'X B': 'v'}});
var longName = {};
longName[new Array(80).join('A') + '\u00e9 x'] = 'v';
fetchCase('long name', base + '/h7', {headers: longName});
fetchCase('method', base + '/h5', {method: 'GET /x HTTP/1.1\r\nX-HdrInj: 9\r\nX:'});
fetchCase('trimmed value', base + '/h6', {headers: {'X-Ok': ' \tkept\r\n'}});
fetchCase('url host', 'http://127.0.0.1\r\nX-UrlInj: 3:%(port)d/', {});
fetchCase('url', base + '/p q\r\nX-UrlInj: 1\t/r\u0001s?t u\r\nX-UrlInj: 2', {});
next();
"""

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", APP % {"port": port})
    status, out = host.run_until("[DEBUG] done", args=[app], timeout=60)
    print(out)
    listener.close()
    wire = b"".join(heads)
    print(wire.decode("latin-1"))
    for bad in (b"\r\nX-Injected", b"\r\nX-HdrInj", b"\r\nX-UrlInj", b"\r\nX-Host", b"\r\nX-C"):
        assert bad not in wire, (bad, wire)
    lines = [h.split(b"\r\n")[0] for h in heads]
    for line in (b"GET /a%20bX-Injected:%201 HTTP/1.1",
                 b"GET /q?x=a%20b%01%C3%A9%22%3C%3E%27` HTTP/1.1",
                 b"GET /h6 HTTP/1.1",
                 b"GET /p%20qX-UrlInj:%201/r%01s?t%20uX-UrlInj:%202 HTTP/1.1"):
        assert line in lines, (line, lines)
    assert any(b"\r\nX-Ok: kept\r\n" in h for h in heads), heads
    # Refused fetches reach no server.
    for path in (b"/h1", b"/h2", b"/h3", b"/h4", b"/h5", b"/h7"):
        assert not any(l.startswith(b"GET " + path) for l in lines), (path, lines)
    hosttest.expect_in_order(out, [
        "[DEBUG] ws path close",
        "[DEBUG] ws query close",
        ("re", r"^\[DEBUG\] ws host error: websocket: its host holds a control character or space "),
        "[ERROR] [fetch] http://127.0.0.1:%d/h1 refused: header 'X-A': a header value may not hold NUL, CR or LF" % port,
        "[DEBUG] header value refused: fetch refused: header 'X-A': a header value may not hold NUL, CR or LF",
        "[DEBUG] header value lf refused: fetch refused: header 'X-A': a header value may not hold NUL, CR or LF",
        "[DEBUG] header name refused: fetch refused: header 'X-B\\x0d\\x0aX-HdrInj: 8\\x0d\\x0aX-C': a header name "
        "must be a token",
        "[DEBUG] header space name refused: fetch refused: header 'X B': a header name must be a token",
        # The quote is cut at 80 bytes where a character begins, never inside one.
        "[DEBUG] long name refused: fetch refused: header '%s': a header name must be a token" % ("A" * 79),
        "[DEBUG] method refused: fetch refused: the method 'GET /x HTTP/1.1\\x0d\\x0aX-HdrInj: 9\\x0d\\x0aX:' is "
        "not a token",
        "[DEBUG] trimmed value sent 200",
        "[ERROR] [fetch] request refused: its host holds a control character or space",
        "[DEBUG] url host refused: fetch refused: its host holds a control character or space",
        "[DEBUG] url sent 200",
    ])
    assert out.count("[ERROR] [fetch]") == 7, out
    # Log lines name a request as it was sent: no line break of the script's splits them.
    assert "[fetch] http://127.0.0.1:%d/p%%20qX-UrlInj:%%201/r%%01s?*** -> id " % port in out, out
