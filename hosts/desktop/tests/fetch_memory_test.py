"""Fetch bodies go with their last handle: 300 fetches of 1 MiB whose handles are dropped and
collected leave the host's resident memory near where it started."""
import os
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]

SCRIPT = r"""
var url = 'http://127.0.0.1:PORT/bytes/1048576', left = 300;
function next() {
  _vuvoziFetch.fetch(url, {cache: 'no-store'}, function (body, status) {
    if (--left % 50 === 0) _vuvoziApp.gc();
    if (left === 290) console.log('WARM');
    if (left > 0) { next(); return; }
    _vuvoziApp.gc();
    setTimeout(function () { _vuvoziApp.gc(); console.log('DONE'); }, 50);
  }, function (e) { console.log('failed ' + e); });
}
next();
"""


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


server = http_server.start()
try:
    with hosttest.Host(exe, initial_js=SCRIPT.replace("PORT", str(server.server_address[1]))) as host:
        proc = host.start()
        seen = hosttest.wait_for_line(proc, "[DEBUG] WARM", timeout=60)
        start = rss_kb(proc.pid)
        hosttest.wait_for_line(proc, "[DEBUG] DONE", timeout=120, seen=seen)
        end = rss_kb(proc.pid)
        proc.terminate()
        proc.communicate(timeout=30)
        assert proc.returncode == 0, proc.returncode
        grew_mb = (end - start) / 1024
        hosttest.assert_memory_below(grew_mb, 64)
finally:
    server.shutdown()

print("1 passed, 0 failed")
