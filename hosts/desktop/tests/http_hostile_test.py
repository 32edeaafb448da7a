"""HTTP servers that misbehave on purpose, on 127.0.0.1: a body that never ends fails its fetch
with the usual rejection and bounded memory; four responses that trickle a byte a second do not
keep a fifth, healthy fetch waiting."""
import os
import resource
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]

ENDLESS = r"""
_vuvoziFetch.fetch('http://127.0.0.1:PORT/endless', {cache: 'no-store'},
  function () { console.log('endless completed'); },
  function (e) { console.log('endless failed: ' + e); });
"""

TRICKLE = r"""
var base = 'http://127.0.0.1:PORT/';
function settled() { console.log('trickle settled'); }
for (var i = 0; i < 4; i++)
  _vuvoziFetch.fetch(base + 'trickle', {cache: 'no-store'}, settled, settled);
setTimeout(function () {
  _vuvoziFetch.fetch(base + 'json', {cache: 'no-store'},
    function () { console.log('healthy done'); }, function (e) { console.log('healthy failed ' + e); });
}, 300);
"""

server = http_server.start()
port = str(server.server_address[1])
try:
    with hosttest.Host(exe, initial_js=ENDLESS.replace("PORT", port)) as host:
        # A loaded machine moves the 512 MiB slowly: the server keeps sending longer than this waits.
        status, out = host.run_until("[DEBUG] endless failed: fetch failed: http://127.0.0.1:%s/endless" % port,
                                     timeout=190)
        assert status == 0, out
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    # The body stops at its 512 MiB cap (before the cap, an endless body grew without bound);
    # growing to the cap copies the body, and the allocator may keep a freed copy resident a while.
    hosttest.assert_memory_below(peak_mb, 3 * 512)

    with hosttest.Host(exe, initial_js=TRICKLE.replace("PORT", port)) as host:
        # The trickles take a minute each; the healthy answer comes while all four are open.
        status, out = host.run_until("[DEBUG] healthy done", timeout=45)
        assert status == 0, out
        assert "trickle settled" not in out.split("[DEBUG] healthy done")[0], out
finally:
    server.shutdown()

print("1 passed, 0 failed")
