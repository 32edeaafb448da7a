"""Results larger than the script engine holds (a typed array of more than 4 GiB, a string of more
than 2^31 - 1 bytes, or of more than 2^31 - 13 UTF-16 units when it is not plain ASCII) abort it
from inside; the host checks each size before it reads or builds anything: files read from the
file area, local assets, and the app file itself. The large files are sparse: they cost no disk,
and the one read through to be judged (its zeros are not plain ASCII) is never held."""
import os
import resource
import sys

import hosttest

exe = sys.argv[1]
GiB = 1 << 30

APP = r"""// sdk: 2.0
var F = _vuvoziFiles;
F.readBytes('big5.bin', function (b) { console.log('bytes read ' + b.length); },
  function (e) { console.log('bytes: ' + e.message); });
F.readText('big3.txt', function (t) { console.log('text read ' + t.length); },
  function (e) { console.log('text: ' + e.message); });
F.readText('wide.txt', function (t) { console.log('wide read ' + t.length); },
  function (e) { console.log('wide: ' + e.message); });
F.readText('small.txt', function (t) { console.log('small ' + t); }, function (e) { console.log('small: ' + e.message); });
console.log('asset ' + _vuvoziFetch.local('big5.bin'));
"""


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


with hosttest.Host(exe) as host:
    app = host.path("app")
    os.makedirs(app)
    host.write("app/app.js", APP)
    host.write("app/small.txt", "fits")
    sparse(os.path.join(app, "big5.bin"), 5 * GiB)
    sparse(os.path.join(app, "big3.txt"), 3 * GiB)
    sparse(os.path.join(app, "wide.txt"), 2 * GiB - 1)
    status, out = host.run_until("[DEBUG] small fits", args=[os.path.join(app, "app.js")], timeout=120)
    print(out)
    assert status == 0, (status, out)
    # The 2 GiB text judged refused was never held whole.
    hosttest.assert_memory_below(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024, 1024)
    hosttest.expect_in_order(out, [
        "[ERROR] [res] %s/big5.bin: 5368709120 bytes, more than the 4294967296 it may take; not read" % app,
        "[DEBUG] asset -1",
    ])
    for line in ("[DEBUG] bytes: %s/big5.bin: 5368709120 bytes, more than a script array holds (4294967296)" % app,
                 "[DEBUG] text: %s/big3.txt: 3221225472 bytes, more than a script string holds (2147483647)" % app,
                 "[DEBUG] wide: %s/wide.txt: a text of 2147483647 bytes that is not plain ASCII makes 2147483647 "
                 "UTF-16 units, more than a script string of them holds (2147483635)" % app,
                 "[DEBUG] small fits"):
        assert line in out.splitlines(), (line, out)

# An app file larger than one script source: one line and status 2 before it is read.
with hosttest.Host(exe) as host:
    big = host.path("app.js")
    with open(big, "wb") as f:
        f.write(b"// sdk: 2.0\n")
        f.truncate(3 * GiB)
    status, out = host.run([big], timeout=60)
    assert status == 2, (status, out)
    assert out == ("[ERROR] the app '%s' is 3221225472 bytes, more than the script engine takes as one source "
                   "(2147483647)\n" % big), out
