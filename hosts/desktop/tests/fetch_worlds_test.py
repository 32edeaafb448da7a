"""Fetches belong to the world that made them, and never hold up the host's end.

A world that restarts with every transfer slot taken by a server that never answers leaves the
slots to the next world: its fetch to a healthy server answers, the replaced world's callbacks never
run, and no answer of the replaced world is stored. A host told to stop while cache-first fetches
are still starting transfers (to a silent server and to a closed port) ends, every run."""
import os
import resource
import socket
import subprocess
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]
# A quarter of the open-file limit are connected at once: 32 slots.
FILE_LIMIT = 128
HANGING = 40

WORLDS_APP = r"""// sdk: 2.0
var n = Number(_vuvoziApp.launchUrl()) || 0;
console.log('START ' + n);
if (n === 0) {
  for (var i = 0; i < HANGING; i++)
    _vuvoziFetch.fetch('BASE/hang?' + i, {}, function () { console.log('CB 0 hang answered'); },
                       function () { console.log('CB 0 hang failed'); });
  // Answered while the next world runs.
  _vuvoziFetch.fetch('BASE/drip/3', {}, function () { console.log('CB 0 drip answered'); },
                     function () { console.log('CB 0 drip failed'); });
  setTimeout(function () { _vuvoziApp.restart('1'); }, 300);
} else {
  _vuvoziFetch.fetch('BASE/json', {timeout: 20000}, function (body, status) {
    console.log('healthy ' + status);
    setTimeout(function () { console.log('DONE'); }, 2500);
  }, function (e) { console.log('healthy failed ' + e); console.log('DONE'); });
}
"""

STOP_APP = r"""// sdk: 2.0
for (var i = 0; i < 1000; i++) {
  _vuvoziFetch.fetch('BASE/hang?' + i, {cache: 'force-cache'}, function () {}, function () {});
  _vuvoziFetch.fetch('CLOSED/x' + i, {cache: 'force-cache'}, function () {}, function () {});
}
console.log('STARTED');
"""


def limit_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def check_replaced_world(base):
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", WORLDS_APP.replace("BASE", base).replace("HANGING", str(HANGING)))
        proc = subprocess.Popen([host.exe, app], env=host.env(), cwd=host.tmp, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, preexec_fn=limit_files)
        out = hosttest.wait_for_line(proc, "[DEBUG] DONE", timeout=60)
        proc.terminate()
        out += proc.communicate(timeout=60)[0]
    text = out.decode("utf-8", "replace")
    print(text)
    assert proc.returncode == 0, proc.returncode
    hosttest.expect_in_order(text, ["[DEBUG] START 0", "[DEBUG] START 1", "[DEBUG] healthy 200"])
    after = text[text.index("[DEBUG] START 1"):]
    assert "CB 0" not in after, "a replaced world's callback ran"
    assert "/drip/3 ->" not in text, "a replaced world's answer was stored"


def check_stop(base, closed):
    for run in range(4):
        with hosttest.Host(exe) as host:
            app = host.write("app/app.js", STOP_APP.replace("BASE", base).replace("CLOSED", closed))
            try:
                status, out = host.run([app], env={"VUVOZI_MAX_FRAMES": "3"}, timeout=60)
            except subprocess.TimeoutExpired:
                hosttest.fail("run %d: the host did not end within 60 s" % run)
        assert status == 0, (run, status, out[-2000:])
        hosttest.expect_in_order(out, ["[DEBUG] STARTED", "[server] stopping after 3 frames", "[server] shutdown"])


server = http_server.start()
try:
    base = "http://127.0.0.1:%d" % server.server_address[1]
    check_replaced_world(base)
    check_stop(base, "http://127.0.0.1:%d" % closed_port())
finally:
    server.shutdown()
print("2 passed, 0 failed")
