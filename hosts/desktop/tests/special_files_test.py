"""A FIFO where the host expects a file (the settings file beside the app, a local asset, the
app itself, a file the app writes or appends to) is refused at once with a line; nothing waits
for a writer or reader that never comes."""
import os
import resource
import sys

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
    status, out = host.run([os.path.join(app, "app.js")],
                           env={"VUVOZI_MAX_FRAMES": "3", "VUVOZI_FIXED_DT": "16"}, timeout=60)
    print(out)
    assert status == 0, status
    hosttest.expect_in_order(out, [
        "[WARN] [res] %s/app.json: not a regular file, not read" % app,
        "[WARN] [res] %s/pipe.bin: not a regular file, not read" % app,
        "[DEBUG] asset -1",
        "[server] shutdown",
    ])

# An app path naming a FIFO: one line and status 2 before anything opens it.
with hosttest.Host(exe) as host:
    fifo = host.path("app.js")
    os.mkfifo(fifo)
    status, out = host.run([fifo], timeout=60)
    assert status == 2, (status, out)
    assert out == "[ERROR] the app '%s' is not a regular file (a FIFO, device or folder does not run)\n" % fifo, out

# Writes and appends onto a FIFO in the file area (with and without a reader) are answered with an
# error, one and three times over, and the file calls after them are still answered.
FILES = r"""// sdk: 2.0
var F = _vuvoziFiles, calls = [], n = COUNT;
for (var i = 0; i < n; i++) {
  calls.push(function (next) { F.write('fifo', 'x', true, function () { console.log('appended'); next(); },
    function (e) { console.log('append: ' + e.message); next(); }); });
  calls.push(function (next) { F.write('held', 'x', true, function () { console.log('appended'); next(); },
    function (e) { console.log('append held: ' + e.message); next(); }); });
  calls.push(function (next) { F.write('fifo', 'x', false, function () { console.log('written'); next(); },
    function (e) { console.log('write: ' + e.message); next(); }); });
  calls.push(function (next) { F.readText('fifo', function (t) { console.log('read: ' + t); next(); },
    function (e) { console.log('read: ' + e.message); next(); }); });
}
calls.push(function () { F.write('after.txt', 'y', true, function () {
  F.readText('after.txt', function (t) { console.log('after: ' + t); }, function () {}); }, function () {}); });
(function step(k) { calls[k](function () { step(k + 1); }); })(0);
"""

for count in (1, 3):
    with hosttest.Host(exe) as host:
        app = host.path("app")
        os.makedirs(app)
        host.write("app/app.js", FILES.replace("COUNT", str(count)))
        os.mkfifo(os.path.join(app, "fifo"))
        os.mkfifo(os.path.join(app, "held"))
        reader = os.open(os.path.join(app, "held"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            status, out = host.run_until("[DEBUG] after: y", args=[os.path.join(app, "app.js")], timeout=60)
        finally:
            os.close(reader)
        assert status == 0, (status, out)
        one = [
            "[DEBUG] append: can't open %s/fifo" % app,
            "[DEBUG] append held: can't open %s/held" % app,
            "[DEBUG] write: can't open %s/fifo" % app,
            "[DEBUG] read: null",
        ]
        hosttest.expect_in_order(out, one * count + ["[DEBUG] after: y", "[server] shutdown"])
        assert "[DEBUG] appended" not in out and "[DEBUG] written" not in out, out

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
