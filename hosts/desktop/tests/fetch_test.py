"""_vuvoziFetch end to end: the real executable against an HTTP server on 127.0.0.1."""
import json
import os
import select
import signal
import struct
import sys
import time

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]


def run_until(host, script, marker="DONE", env=None, args=(), limit=20.0):
    """Runs with script as initial.js until a line holds marker, then SIGTERM; (status, output,
    seconds until the marker)."""
    with open(host.path("bin/runtime/initial.js"), "w", encoding="utf-8") as f:
        f.write(script)
    proc = host.start(args=args, env=env)
    out, t0, seen = b"", time.time(), None
    while time.time() - t0 < limit and seen is None:
        r, _, _ = select.select([proc.stdout], [], [], 0.1)
        if r:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
            if marker.encode() in out:
                seen = time.time() - t0
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        rest = proc.communicate(timeout=10)[0]
    except Exception:
        proc.kill()
        rest = proc.communicate()[0]
    text = (out + rest).decode("utf-8", "replace")
    if seen is None:
        hosttest.fail("no %r within %.0f s\n%s" % (marker, limit, text))
    return proc.returncode, text, seen


def fnv(url):
    x = 0x14650fb0739d0383
    for b in url.encode():
        x = ((x ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % x


server = http_server.start()
base = "http://127.0.0.1:%d" % server.server_address[1]

with hosttest.Host(exe, initial_js="0;") as host:
    # JSON and a missing path: both complete, with their statuses.
    status, out, _ = run_until(host, """
        var left = 2;
        function done() { if (--left === 0) console.log('DONE'); }
        _vuvoziFetch.fetch('%(b)s/json', {}, function (body, status, fromCache) {
          var v = _vuvoziFetch.toJson(body.id);
          console.log('json ' + v.hello + ' ' + v.n + ' ' + status + ' ' + fromCache + ' ' + (body.id >= 100));
          done();
        }, function (m) { console.log('unexpected ' + m); done(); });
        _vuvoziFetch.fetch('%(b)s/status/404', {}, function (body, status) {
          console.log('missing ' + status + ' ' + _vuvoziFetch.toText(body.id));
          done();
        }, function (m) { console.log('unexpected ' + m); done(); });
    """ % {"b": base})
    assert status == 0, out
    assert "[DEBUG] json world 42 200 false true" in out, out
    assert "[DEBUG] missing 404 status 404" in out, out
    assert "unexpected" not in out, out

    # No listener, a time limit, and the argument checks.
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    dead = "http://127.0.0.1:%d/x" % s.getsockname()[1]
    s.close()
    # The hanging server answers after a minute: a host that ignored the 300 ms limit would not
    # reach DONE before this run's limit, well short of that minute.
    status, out, _ = run_until(host, """
        var left = 2;
        function done() { if (--left === 0) console.log('DONE'); }
        _vuvoziFetch.fetch('%(dead)s', {}, function () { console.log('unexpected'); done(); },
          function (m) { console.log('dead: ' + m); done(); });
        _vuvoziFetch.fetch('%(b)s/hang', { timeout: 300 }, function () { console.log('unexpected'); done(); },
          function (m) { console.log('hang: ' + m); done(); });
        try { _vuvoziFetch.fetch('%(b)s/json', {}, 1, function () {}); } catch (e) { console.log(String(e)); }
        try { _vuvoziFetch.fetch('%(b)s/json', {}, function () {}); } catch (e) { console.log(String(e)); }
    """ % {"b": base, "dead": dead}, limit=45.0)
    assert status == 0, out
    assert "[DEBUG] dead: fetch failed: %s" % dead in out, out
    assert "[DEBUG] TypeError: _vuvoziFetch.fetch: onComplete must be a function" in out, out
    assert "[DEBUG] TypeError: _vuvoziFetch.fetch: onReject must be a function" in out, out
    assert "[DEBUG] hang: fetch failed: %s/hang" % base in out, out

    # SIGTERM while a request without a time limit hangs: the host still ends, with status 0.
    status, out, _ = run_until(host, """
        _vuvoziFetch.fetch('%(b)s/hang', {}, function () {}, function () {});
        console.log('DONE');
    """ % {"b": base})
    assert status == 0, out
    assert out.rstrip().endswith("[server] shutdown"), out

    # A multipart form and a byte body, read by a real multipart parser.
    status, out, _ = run_until(host, """
        var bytes = new Uint8Array([0, 1, 2, 255, 10, 13]);
        _vuvoziFetch.fetch('%(b)s/echo', { method: 'PUT', body: bytes }, function (body) {
          var echo = _vuvoziFetch.toJson(body.id);
          console.log('bytes ' + echo.method + ' ' + echo.body_hex);
          _vuvoziFetch.fetch('id:' + body.id, {}, function (h) {
            var form = { _entries: [['text', 'h\\u00e9llo "q"\\r\\n'], ['file', { _h: h }, 'e.json']] };
            _vuvoziFetch.fetch('%(b)s/multipart', { method: 'POST', body: form }, function (parsed) {
              console.log('form ' + _vuvoziFetch.toText(parsed.id));
              console.log('echo ' + _vuvoziFetch.toBytes(body.id).length);
              console.log('DONE');
            }, function (m) { console.log('unexpected ' + m); });
          }, function (m) { console.log('unexpected ' + m); });
        }, function (m) { console.log('unexpected ' + m); });
    """ % {"b": base})
    assert status == 0, out
    assert "[DEBUG] bytes PUT 000102ff0a0d" in out, out
    form = json.loads(out.split("[DEBUG] form ")[1].splitlines()[0])
    echo_len = int(out.split("[DEBUG] echo ")[1].splitlines()[0])
    assert form[0] == {"name": "text", "filename": None, "content_type": "text/plain",
                       "hex": "h\u00e9llo \"q\"\r\n".encode().hex()}, form
    assert form[1]["name"] == "file" and form[1]["filename"] == "e.json", form
    assert len(bytes.fromhex(form[1]["hex"])) == echo_len, (form, echo_len)

    # Local assets: one id per path, confined to the runtime and launch folders.
    host.write("bin/runtime/asset.txt", "asset text")
    host.write("outside.txt", "secret")
    status, out, _ = run_until(host, """
        var a = _vuvoziFetch.local('asset.txt'), b = _vuvoziFetch.local('asset.txt');
        console.log('local ' + (a >= 100) + ' ' + (a === b) + ' ' + _vuvoziFetch.toText(a));
        console.log('passwd ' + _vuvoziFetch.local('file:///etc/passwd') + ' ' + _vuvoziFetch.local('/etc/passwd'));
        console.log('outside ' + _vuvoziFetch.local('../../outside.txt') + ' ' + _vuvoziFetch.local('%(out)s'));
        console.log('slice ' + _vuvoziFetch.slice(a, 2, 100) + '|' + _vuvoziFetch.slice(a, 2) + '|');
        console.log('DONE');
    """ % {"out": host.path("outside.txt")})
    assert "[DEBUG] local true true asset text" in out, out
    assert "[DEBUG] passwd -1 -1" in out, out
    assert "[DEBUG] outside -1 -1" in out, out
    assert "[DEBUG] slice set text||" in out, out
    assert out.count("[res] fetchLocal('asset.txt') -> id") == 1, out

    # The shipped initial.js runs a local app.js and an app served over HTTP.
    with open(os.path.join(os.path.dirname(exe), "runtime", "initial.js"), encoding="utf-8") as f:
        shipped = f.read()
    app = host.write("app/app.js", "// sdk: 2.0\nconsole.log('app running DONE');\n")
    os.makedirs(host.path("site"), exist_ok=True)
    http_server.Handler.root = host.path("site")
    host.write("site/app.js", "// sdk: 2.0\nconsole.log('remote app running DONE');\n")
    for arg in (app, base + "/files/app.js"):
        status, out, _ = run_until(host, shipped, args=[arg])
        assert status == 0, out
        assert "app running DONE" in out, out

    # Device cache: a force-cache answer outlives the server.
    url = base + "/files/app.js"
    status, out, _ = run_until(host, """
        _vuvoziFetch.fetch('%(u)s', { cache: 'force-cache' }, function (b, s, c) {
          console.log('first ' + s + ' ' + c + ' ' + JSON.stringify(_vuvoziFetch.cacheUsage()));
          console.log('DONE');
        }, function (m) { console.log('unexpected ' + m); });
    """ % {"u": url})
    assert "[DEBUG] first 200 false" in out, out
    kept = os.path.join(host.home, ".local/share/vorpane-desktop/cache/default/shared", fnv(url))
    with open(kept, "rb") as f:
        data = f.read()
    n = struct.unpack("<I", data[4:8])[0]
    m = struct.unpack("<Q", data[8 + n:16 + n])[0]
    assert data[:4] == b"VPC1" and data[8:8 + n] == url.encode() and len(data) == 16 + n + m, data[:64]
    assert data[16 + n:] == b"// sdk: 2.0\nconsole.log('remote app running DONE');\n", data

    server.shutdown()
    server.server_close()
    status, out, _ = run_until(host, """
        _vuvoziFetch.fetch('%(u)s', { cache: 'force-cache' }, function (b, s, c) {
          console.log('again ' + s + ' ' + c);
          _vuvoziFetch.cacheClear();
          console.log('cleared ' + _vuvoziFetch.cacheUsage().bytes);
          console.log('DONE');
        }, function (m) { console.log('unexpected ' + m); console.log('DONE'); });
    """ % {"u": url})
    assert "[DEBUG] again 200 true" in out, out
    assert "[DEBUG] cleared 0" in out, out
    assert "-> id" in out and ", the kept copy)" in out, out

print("1 passed, 0 failed")
