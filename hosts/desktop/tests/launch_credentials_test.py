"""A launch URL with credentials: the application starts, and no output line and no path the host
creates holds the password."""
import os
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]

with hosttest.Host(exe) as host:
    root = host.path("site")
    os.makedirs(root)
    with open(os.path.join(root, "app.js"), "w") as f:
        f.write("// sdk: 2.0\nconsole.log('app up');\n_vuvoziStorage.set('k', 'v');\n")
    server = http_server.start(root)
    try:
        url = "http://alice:S3cretPW@127.0.0.1:%d/files/app.js" % server.server_address[1]
        status, out = host.run_until("[DEBUG] app up", [url])
    finally:
        server.shutdown()
    print(out)
    assert status == 0, status
    assert "[DEBUG] app up" in out, out
    assert "S3cretPW" not in out and "alice" not in out, out
    made = [os.path.join(d, n) for d, dirs, files in os.walk(host.home) for n in dirs + files]
    assert any(p.endswith("k") or "storage" in p for p in made), made
    assert not [p for p in made if "S3cretPW" in p or "alice" in p], made

print("1 passed, 0 failed")
