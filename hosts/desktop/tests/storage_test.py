"""Key-value storage across runs: a key set in one run is read in the next with the same HOME and
scope, also when the run ends by SIGTERM right after the frame that set it; VUVOZI_HIDDEN keeps
everything in memory."""
import os
import re
import sys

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

print("1 passed, 0 failed")
