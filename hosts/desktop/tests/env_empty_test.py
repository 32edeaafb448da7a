"""An empty environment variable is the same as an unset one, for every variable the host reads:
no warning, and the run does what it does without it."""
import sys

import hosttest

exe = sys.argv[1]

# Every variable the host reads whose empty value could warn, turn a switch on or change the run.
EMPTY = ["VUVOZI_WINDOW_SIZE", "VUVOZI_FIXED_DT", "VUVOZI_HIDDEN", "VUVOZI_SCRIPT", "VUVOZI_CAMERA",
         "VUVOZI_VIEW", "VUVOZI_CACHE_DIR", "VUVOZI_CACHE_MB", "VUVOZI_STORAGE_SCOPE", "VUVOZI_NET_BIND",
         "VUVOZI_PLUGIN_DIRS", "VUVOZI_DUMP_PNG", "VUVOZI_AUDIO", "VUVOZI_JS_INSPECT", "VUVOZI_TWEEN_STATS",
         "VUVOZI_GC_CENSUS", "VUVOZI_NAV_TRACE", "VUVOZI_PAINT_TRACE", "VUVOZI_MEASURE_TRACE",
         "VUVOZI_LAYOUT_TIMES", "XDG_DATA_HOME"]

APP = """
console.log('size ' + JSON.stringify(_vuvoziTree.getDisplaySize()));
_vuvoziStorage.setItem('k', 'v');
"""

with hosttest.Host(exe, initial_js=APP) as host:
    _, unset = host.run(env={"VUVOZI_MAX_FRAMES": "2"})
    assert "size [1280,720]" in unset, unset
    for name in EMPTY:
        _, out = host.run(env={"VUVOZI_MAX_FRAMES": "2", name: ""})
        assert out == unset, (name, out, unset)
    # An empty frame limit is no limit: the paced loop, as when it is unset.
    status, out = host.run_until("[server] loop: 60 Hz wall clock", env={"VUVOZI_MAX_FRAMES": ""})
    assert "WARNING" not in out, out

print("1 passed, 0 failed")
