"""Key-value storage across runs: a key set in one run is read in the next with the same HOME and
scope, also when the run ends by SIGTERM right after the frame that set it; VUVOZI_HIDDEN keeps
everything in memory."""
import json
import os
import re
import signal
import sys
import time

import hosttest

exe = sys.argv[1]

# Sets "frame" on every tick and prints it, so the last value set is the last one printed.
WRITER = r"""
var n = 0;
_vuvoziStorage.set('greeting', 'h\u00e9llo "there"');
setLoop(function () {
  n++;
  _vuvoziStorage.set('frame', String(n));
  console.log('set ' + n);
});
"""

READER = r"""
console.log('greeting=' + _vuvoziStorage.get('greeting'));
console.log('frame=' + _vuvoziStorage.get('frame'));
console.log('absent=' + _vuvoziStorage.get('absent'));
"""

with hosttest.Host(exe, initial_js=WRITER) as host:
    env = {"VUVOZI_STORAGE_SCOPE": "scope one"}
    status, out = host.run_until("[DEBUG] set 5", env=env)
    assert status == 0, out
    last = re.findall(r"^\[DEBUG\] set (\d+)$", out, re.M)[-1]
    store = os.path.join(host.home, ".local/share/vorpane-desktop/storage/scope_one/default.json")
    assert "[desktop] localStorage: %s" % os.path.dirname(store) in out, out
    assert os.listdir(os.path.dirname(store)) == ["default.json"], os.listdir(os.path.dirname(store))

    host.write("bin/runtime/initial.js", READER)
    status, out = host.run(env=dict(env, VUVOZI_MAX_FRAMES="2"))
    assert status == 0, out
    hosttest.expect_in_order(out, ['[DEBUG] greeting=h\u00e9llo "there"', "[DEBUG] frame=" + last,
                                   "[DEBUG] absent=null"])

    # Another scope sees nothing; so does a hidden run, which writes nothing either.
    status, out = host.run(env={"VUVOZI_STORAGE_SCOPE": "scope two", "VUVOZI_MAX_FRAMES": "2"})
    assert "[DEBUG] greeting=null" in out, out
    before = open(store, "rb").read()
    status, out = host.run(env=dict(env, VUVOZI_HIDDEN="1", VUVOZI_MAX_FRAMES="2"))
    assert "[DEBUG] greeting=null" in out, out
    assert "localStorage" not in out, out
    host.write("bin/runtime/initial.js", WRITER)
    status, out = host.run(env=dict(env, VUVOZI_HIDDEN="1", VUVOZI_MAX_FRAMES="3"))
    assert open(store, "rb").read() == before

# Two processes of one scope (a server and a client of one app) save every frame: the store file
# always parses, never empty or cut.
with hosttest.Host(exe, initial_js=WRITER) as host:
    env = {"VUVOZI_STORAGE_SCOPE": "shared"}
    store = os.path.join(host.home, ".local/share/vorpane-desktop/storage/shared/default.json")
    procs = [host.start(env=env), host.start(env=env)]
    reads, deadline = 0, time.monotonic() + 3
    while time.monotonic() < deadline:
        try:
            with open(store, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            continue
        json.loads(data)  # raises on an empty or partial store
        reads += 1
    for p in procs:
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=30)
        assert p.returncode == 0
    assert reads > 10, reads
    assert not [n for n in os.listdir(os.path.dirname(store)) if n.endswith(".tmp")]

# A store with a bad escape: the entries before it load, one warning names the place, and the
# damaged file is kept aside before the next save rewrites it. A store that is a folder fails to
# save with a line.
with hosttest.Host(exe, initial_js=READER) as host:
    folder = os.path.join(host.home, ".local/share/vorpane-desktop/storage/broken")
    os.makedirs(folder)
    damaged = '{"greeting": "hi", "frame": "\\q", "later": "lost"}'
    with open(os.path.join(folder, "default.json"), "w") as f:
        f.write(damaged)
    host.write("bin/runtime/initial.js", READER + "_vuvoziStorage.set('after', '1');\n"
               "_vuvoziStorage.select('dir'); _vuvoziStorage.set('x', 'y');\n")
    os.makedirs(os.path.join(folder, "dir.json"))
    status, out = host.run(env={"VUVOZI_STORAGE_SCOPE": "broken", "VUVOZI_MAX_FRAMES": "3"})
    assert status == 0, out
    assert re.search(r"^\[WARN\] \[storage\] .*/broken/default.json is damaged at byte \d+ .*: 1 entry loaded; "
                     r"the file is kept as .*/default.json.bad$", out, re.M), out
    assert "[DEBUG] greeting=hi" in out, out
    assert open(os.path.join(folder, "default.json.bad")).read() == damaged
    assert re.search(r"^\[ERROR\] \[storage\] can't save .*/broken/dir.json: Is a directory$", out, re.M), out

print("1 passed, 0 failed")
