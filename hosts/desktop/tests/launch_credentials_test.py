"""A launch URL with credentials, a query and a fragment: the application starts, and no output line
and no path the host creates holds the password, the query or the fragment; a second run with
another query has a store of its own, and one with the same query finds its store again. Apps at
long URLs that share their first hundred bytes keep their own stores, with and without a query."""
import os
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]

APP = """// sdk: 2.0
console.log('stored ' + _vuvoziStorage.get('k'));
_vuvoziStorage.set('k', 'v');
console.log('app up');
"""

with hosttest.Host(exe) as host:
    root = host.path("site")
    os.makedirs(root)
    with open(os.path.join(root, "app.js"), "w") as f:
        f.write(APP)
    server = http_server.start(root)
    try:
        base = "http://alice:S3cretPW@127.0.0.1:%d/files/app.js" % server.server_address[1]
        runs = []
        for query in ("?token=TOKSECRET#fragTOK", "?token=OTHERTOK#fragTOK", "?token=TOKSECRET#fragTOK"):
            runs.append(host.run_until("[DEBUG] app up", [base + query]))
    finally:
        server.shutdown()
    for status, out in runs:
        print(out)
        assert status == 0, status
        for secret in ("S3cretPW", "alice", "TOKSECRET", "OTHERTOK", "fragTOK"):
            assert secret not in out, (secret, out)
        assert "[INFO] [boot] initial.js started, launch arg: 'http://***@127.0.0.1:" in out, out
        assert "/files/app.js?***#***" in out, out
    # Another query is another store; the same query finds its store again.
    assert "[DEBUG] stored null" in runs[0][1], runs[0][1]
    assert "[DEBUG] stored null" in runs[1][1], runs[1][1]
    assert "[DEBUG] stored v" in runs[2][1], runs[2][1]
    made = [os.path.join(d, n) for d, dirs, files in os.walk(host.home) for n in dirs + files]
    assert any(p.endswith("k") or "storage" in p for p in made), made
    for secret in ("S3cretPW", "alice", "TOKSECRET", "OTHERTOK", "fragTOK", "token"):
        assert not [p for p in made if secret in p], (secret, made)
    stores = sorted(os.listdir(os.path.join(host.home, ".local", "share", "vorpane-desktop", "storage")))
    assert len(stores) == 2 and all(s.startswith("http___127.0.0.1_") for s in stores), stores

# Two builds side by side, at URLs longer than a folder name that share everything up to the build's
# folder: each run finds its own store again, never the other's.
NAMED = """// sdk: 2.0
console.log('stored ' + _vuvoziStorage.get('who'));
_vuvoziStorage.set('who', '%s');
console.log('app up');
"""

with hosttest.Host(exe) as host:
    root = host.path("site")
    deep = os.path.join("builds", "b" * 70)
    for name in ("A", "B"):
        os.makedirs(os.path.join(root, deep, name))
        with open(os.path.join(root, deep, name, "app.js"), "w") as f:
            f.write(NAMED % name)
    server = http_server.start(root)
    try:
        base = "http://127.0.0.1:%d/files/%s/" % (server.server_address[1], deep)
        launches = [("A", ""), ("B", ""), ("A", "?v=1"), ("B", "?v=1")] * 2
        runs = [host.run_until("[DEBUG] app up", [base + name + "/app.js" + query]) for name, query in launches]
    finally:
        server.shutdown()
    for i, ((name, query), (status, out)) in enumerate(zip(launches, runs)):
        assert status == 0, (name, query, out)
        want = "null" if i < 4 else name
        assert "[DEBUG] stored %s" % want in out, (name, query, out)
    stores = os.listdir(os.path.join(host.home, ".local", "share", "vorpane-desktop", "storage"))
    assert len(stores) == 4, stores
    assert not [s for s in stores if "v=1" in s or "v_1" in s], stores

print("1 passed, 0 failed")
