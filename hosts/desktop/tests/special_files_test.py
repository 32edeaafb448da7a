"""A FIFO where the host expects a file (the settings file beside the app, a local asset) is
refused at once with a line; nothing waits for a writer that never comes."""
import os
import resource
import sys
import time

import hosttest

exe = sys.argv[1]

APP = r"""// sdk: 2.0
console.log('asset ' + _vuvoziFetch.local('pipe.bin'));
"""

with hosttest.Host(exe) as host:
    app = host.path("app")
    os.makedirs(app)
    host.write("app/app.js", APP)
    os.mkfifo(os.path.join(app, "app.json"))
    os.mkfifo(os.path.join(app, "pipe.bin"))
    began = time.monotonic()
    status, out = host.run([os.path.join(app, "app.js")],
                           env={"VUVOZI_MAX_FRAMES": "3", "VUVOZI_FIXED_DT": "16"}, timeout=20)
    took = time.monotonic() - began
    print(out)
    assert status == 0, status
    assert took < 10, took
    hosttest.expect_in_order(out, [
        "[WARN] [res] %s/app.json: not a regular file, not read" % app,
        "[WARN] [res] %s/pipe.bin: not a regular file, not read" % app,
        "[DEBUG] asset -1",
        "[server] shutdown",
    ])

# A 50 MB settings file nested 250 deep with long keys: the reader's memory stays near the file's
# size (a reader that kept every level's dotted path would hold gigabytes).
with hosttest.Host(exe) as host:
    app = host.path("app")
    os.makedirs(app)
    host.write("app/app.js", "// sdk: 2.0\n")
    depth, key = 250, "k" * (200 * 1024)
    with open(os.path.join(app, "app.json"), "w") as f:
        f.write(('{"%s":' % key) * depth + "1" + "}" * depth)
    status, out = host.run([os.path.join(app, "app.js")], env={"VUVOZI_MAX_FRAMES": "1"}, timeout=60)
    assert status == 0, out
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    hosttest.assert_memory_below(peak_mb, 300)

print("1 passed, 0 failed")
