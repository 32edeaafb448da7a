"""A replaced world leaves nothing behind: an app that holds a 10 MB array and 50 entity handles
restarts itself 40 times (and one that makes 2,000 2D entities, 100 times); the host's resident memory at the end stays within a few worlds of what
it was after the first restart, and no handle record of an old world meets a new world's ids.
An app that restarts from its top-level code starts once per frame, each world after the last
has finished, and the bounded run ends normally."""
import resource
import sys

import hosttest

exe = sys.argv[1]

APP = r"""// sdk: 2.0
var n = Number(_vuvoziApp.launchUrl()) || 0;
var big = new Array(1310720);
for (var i = 0; i < big.length; i++) big[i] = i + 0.5;
_vuvozi.createEngine();
var entities = [];
for (var i = 0; i < 50; i++) entities.push(_vuvozi.createEntity());
setTimeout(function () { entities.push(big); }, 1e9);
if (n === 1) console.log('WARM');
if (n < 40) setTimeout(function () { _vuvoziApp.restart(String(n + 1)); }, 16);
else setTimeout(function () { console.log('DONE ' + entities.length); }, 100);
"""


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


with hosttest.Host(exe) as host:
    app = host.write("app/app.js", APP)
    proc = host.start([app], env={"VUVOZI_FIXED_DT": "16"})
    seen = hosttest.wait_for_line(proc, "[DEBUG] WARM", timeout=60)
    warm = rss_mb(proc.pid)
    seen += hosttest.wait_for_line(proc, "[DEBUG] DONE 50", timeout=240, seen=seen)
    end = rss_mb(proc.pid)
    proc.terminate()
    out = seen + proc.communicate(timeout=30)[0]
    assert proc.returncode == 0, proc.returncode
    text = out.decode("utf-8", "replace")
    assert text.count("[gc] world teardown") == 41, text[-3000:]
    assert "re-issued" not in text, [l for l in text.splitlines() if "re-issued" in l][:3]
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print("resident: %.1f MB after the first restart, %.1f MB after 40, peak %.1f MB" % (warm, end, peak))
    # Each world holds about 10 MB; kept worlds would add 400 MB.
    hosttest.assert_memory_below(end - warm, 40)
    hosttest.assert_memory_below(peak - warm, 60)

RESTARTING_APP = r"""// sdk: 2.0
var n = Number(_vuvoziApp.launchUrl()) || 0;
console.log('START ' + n);
_vuvoziApp.restart(String(n + 1));
console.log('END ' + n);
"""

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", RESTARTING_APP)
    code, text = host.run([app], env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "30"}, timeout=120)
    assert code == 0, (code, text[-3000:])
    assert "world swap failed" not in text, text[-3000:]
    lines = [l.split("] ", 1)[1] for l in text.splitlines() if "] START " in l or "] END " in l]
    worlds = len(lines) // 2
    # Each world runs to its end before the next starts, and the next has the URL it asked for.
    assert lines == [w for n in range(worlds) for w in ("START %d" % n, "END %d" % n)], lines[:8]
    assert 20 <= worlds <= 32, worlds

# 2D entities made without a 2D scene go with their world too: 2,000 a world over 100 restarts
# would keep about 60 MB if they stayed.
ENTITIES_2D_APP = r"""// sdk: 2.0
var n = Number(_vuvoziApp.launchUrl()) || 0, top = 0, held = [];
for (var i = 0; i < 2000; i++) { var h = _vuvozi2d.createEntity(); held.push(h); top = Math.max(top, h.id); }
if (n === 1) console.log('WARM');
if (n < 100) setTimeout(function () { _vuvoziApp.restart(String(n + 1)); }, 16);
else setTimeout(function () { console.log('DONE top ' + top); }, 100);
"""

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", ENTITIES_2D_APP)
    proc = host.start([app], env={"VUVOZI_FIXED_DT": "16"})
    seen = hosttest.wait_for_line(proc, "[DEBUG] WARM", timeout=60)
    warm = rss_mb(proc.pid)
    seen += hosttest.wait_for_line(proc, "[DEBUG] DONE top 2000", timeout=240, seen=seen)
    end = rss_mb(proc.pid)
    proc.terminate()
    out = seen + proc.communicate(timeout=30)[0]
    assert proc.returncode == 0, proc.returncode
    text = out.decode("utf-8", "replace")
    assert text.count("2000 owned resources freed") == 100, text[-3000:]
    print("2D entities: resident %.1f MB after the first restart, %.1f MB after 100" % (warm, end))
    hosttest.assert_memory_below(end - warm, 20)

print("3 passed, 0 failed")
