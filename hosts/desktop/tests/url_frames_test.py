"""A bounded run of an application launched by URL counts its frames from the application's start:
under VUVOZI_MAX_FRAMES=600 the app, served by a test server on 127.0.0.1 that answers after a
while, runs its 600 frames; a URL that never gives an app ends the run with a non-zero status and
a line saying so, where it used to report success."""
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import hosttest

exe = sys.argv[1]
FRAMES = 600

APP = b"""// sdk: 2.0
var ticks = 0;
console.log('app started');
setInterval(function () {
  ++ticks;
  if (ticks === 1 || ticks === %d || ticks === %d) console.log('tick ' + ticks);
}, 0);
""" % (FRAMES, FRAMES + 1)


class Slow(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Slow.requests.append(self.path)
        # Answered late: an unthrottled run would be long past its frames by then.
        time.sleep(0.5)
        body, code = (APP, 200) if self.path == "/app.js" else (b"missing", 404)
        self.send_response(code)
        self.send_header("Content-Type", "application/javascript")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Slow)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d" % server.server_address[1]
try:
    with hosttest.Host(exe) as host:
        code, out = host.run([base + "/app.js"], env={"VUVOZI_MAX_FRAMES": str(FRAMES)}, timeout=120)
        assert code == 0, (code, out[-3000:])
        assert Slow.requests == ["/app.js"], Slow.requests
        hosttest.expect_in_order(out, ["[DEBUG] app started", "[DEBUG] tick 1", "[DEBUG] tick %d" % FRAMES,
                                       "[server] stopping after %d frames" % FRAMES, "[server] shutdown"])
        assert "[DEBUG] tick %d" % (FRAMES + 1) not in out, out[-2000:]

    with hosttest.Host(exe) as host:
        code, out = host.run([base + "/none.js"], env={"VUVOZI_MAX_FRAMES": str(FRAMES)}, timeout=120)
        assert code == 1, (code, out[-3000:])
        hosttest.expect_in_order(out, ["[server] ERROR: the application never started (a bounded run counts its "
                                       "frames from its start)", "[server] stopping after 0 frames",
                                       "[server] shutdown"])
finally:
    server.shutdown()
print("2 passed, 0 failed")
