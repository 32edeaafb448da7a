"""Data an earlier release kept under another folder name is carried over on first use, once, with
one line: the stores, device-cache copies and file area of a URL app whose folder name changed (a
long URL, a query or fragment, each form the earlier releases used), never over newer data of
today's folder, never through a link that leads out of the data folder; and device-cache copies
kept under a URL as the script gave it (spaces, non-ASCII) answer the URL as it is now sent,
offline too."""
import os
import re
import shutil
import struct
import sys
import tempfile

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]

APP = """// sdk: 2.0
console.log('stored ' + _vuvoziStorage.get('who') + ' other ' + _vuvoziStorage.get('x'));
_vuvoziStorage.set('who', 'today');
console.log('app up');
"""


def sanitize(text):
    out = "".join(c if c.isascii() and (c.isalnum() or c in "-._") else "_" for c in text)[:96]
    return out if out.strip(".") else "_"


def hash8(text):
    h = 0x811C9DC5
    for b in text.encode():
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return "%08x" % h


def tail_start(url):
    i = [j for j in (url.find("?", url.find("://") + 3), url.find("#", url.find("://") + 3)) if j >= 0]
    return min(i) if i else -1


def hashed_tail(url):  # the earlier release that hashed the query and fragment after the URL's first bytes
    t = tail_start(url)
    return sanitize(url[:min(t, 87)] + "?" + hash8(url[t:]))


def fnv64(url):
    x = 0x14650fb0739d0383
    for b in url.encode():
        x = ((x ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % x


def store(folder, name, entries):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write("{" + ", ".join('"%s": "%s"' % kv for kv in entries.items()) + "}")


def scope_of(out):
    m = re.search(r"\[desktop\] localStorage: .*/storage/(.*)$", out, re.M)
    assert m, out
    return m.group(1)


site = tempfile.mkdtemp(prefix="vz-site-")
deep = "builds/" + "b" * 100
os.makedirs(os.path.join(site, deep))
for folder in (site, os.path.join(site, deep)):
    with open(os.path.join(folder, "app.js"), "w") as f:
        f.write(APP)
server = http_server.start(site)
try:
    base = "http://127.0.0.1:%d/files/" % server.server_address[1]
    long_url = base + deep + "/app.js"
    # (what, launch URL, the earlier folder name)
    cases = [
        ("a long URL cut at 96 bytes", long_url, sanitize(long_url)),
        ("a long URL's query hashed after its first bytes", long_url + "?v=1#f", hashed_tail(long_url + "?v=1#f")),
        ("a long URL with its query whole", long_url + "?v=2", sanitize(long_url + "?v=2")),
        ("a URL with its query whole", base + "app.js?token=T0K", sanitize(base + "app.js?token=T0K")),
    ]
    for what, url, earlier in cases:
        with hosttest.Host(exe) as host:
            data = os.path.join(host.home, ".local", "share", "vorpane-desktop")
            store(os.path.join(data, "storage", earlier), "default.json", {"who": "earlier", "x": "1"})
            os.makedirs(os.path.join(data, "files", earlier, "saves"))
            with open(os.path.join(data, "files", earlier, "saves", "slot1"), "w") as f:
                f.write("kept")
            status, out = host.run_until("[DEBUG] app up", [url])
            assert status == 0, (what, out)
            assert "[DEBUG] stored earlier other 1" in out, (what, out)
            now = scope_of(out)
            assert now != earlier, (what, now)
            lines = [l for l in out.splitlines() if "carried" in l]
            assert lines == ["[INFO] [desktop] carried 1 file(s) over from %s/storage/%s (an earlier release's "
                             "folder) to %s/storage/%s" % (data, earlier, data, now),
                             "[INFO] [desktop] carried 1 file(s) over from %s/files/%s (an earlier release's "
                             "folder) to %s/files/%s" % (data, earlier, data, now)], (what, lines)
            with open(os.path.join(data, "files", now, "saves", "slot1")) as f:
                assert f.read() == "kept", what
            # Once: the next run reads what it stored itself, with no line, and a file it removed
            # stays removed.
            os.remove(os.path.join(data, "files", now, "saves", "slot1"))
            status, out = host.run_until("[DEBUG] app up", [url])
            assert "[DEBUG] stored today other 1" in out and "carried" not in out, (what, out)
            assert not os.path.exists(os.path.join(data, "files", now, "saves", "slot1")), what
            assert os.path.exists(os.path.join(data, "storage", earlier, "default.json")), what

    with hosttest.Host(exe) as host:
        data = os.path.join(host.home, ".local", "share", "vorpane-desktop")
        # Today's folder already holds a store of that name (a run of the upgraded host): it stays,
        # and only the earlier folder's other stores come over.
        url = long_url + "?v=3"
        status, out = host.run_until("[DEBUG] app up", [url])
        assert "[DEBUG] stored null other null" in out, out
        earlier = sanitize(url)
        store(os.path.join(data, "storage", earlier), "default.json", {"who": "earlier"})
        store(os.path.join(data, "storage", earlier), "scores.json", {"top": "9"})
        status, out = host.run_until("[DEBUG] app up", [url])
        now = scope_of(out)
        assert "[DEBUG] stored today other null" in out, out
        assert ("[INFO] [desktop] carried 1 file(s) over from %s/storage/%s (an earlier release's folder) to "
                "%s/storage/%s; 1 kept as they were (newer ones are there)" % (data, earlier, data, now)) in out, out
        with open(os.path.join(data, "storage", now, "scores.json")) as f:
            assert f.read() == '{"top": "9"}'

    # An earlier folder that is a link leading out of the data folder is not followed; nor is a
    # link inside one.
    for link_inside in (False, True):
        with hosttest.Host(exe) as host:
            data = os.path.join(host.home, ".local", "share", "vorpane-desktop")
            outside = host.path("outside")
            store(outside, "default.json", {"who": "outsider"})
            earlier = sanitize(long_url)
            os.makedirs(os.path.join(data, "storage"))
            if link_inside:
                os.makedirs(os.path.join(data, "storage", earlier))
                os.symlink(os.path.join(outside, "default.json"), os.path.join(data, "storage", earlier, "default.json"))
                store(os.path.join(data, "storage", earlier), "x.json", {"x": "1"})
            else:
                os.symlink(outside, os.path.join(data, "storage", earlier))
            status, out = host.run_until("[DEBUG] app up", [long_url])
            assert "[DEBUG] stored null other null" in out, out
            now = scope_of(out)
            if link_inside:
                assert "; 1 link(s) leading out of the data folder left behind" in out, out
                assert os.path.exists(os.path.join(data, "storage", now, "x.json"))
            else:
                assert ("[WARN] [desktop] %s/storage/%s is not carried over to %s/storage/%s: it is a link that "
                        "leads out of %s" % (data, earlier, data, now, data)) in out, out
finally:
    server.shutdown()
    shutil.rmtree(site, ignore_errors=True)

# A copy kept by an earlier release under the URL as the script gave it answers that URL offline.
FETCH = r"""// sdk: 2.0
_vuvoziFetch.fetch('http://127.0.0.1:9/a b/caf\u00e9.txt', {cache: 'force-cache'}, function (b, s, c) {
  console.log('got ' + _vuvoziFetch.toText(b.id) + ' ' + s + ' ' + c);
  console.log('DONE');
}, function (m) { console.log('failed ' + m); console.log('DONE'); });
"""

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", FETCH)
    area = os.path.join(host.home, ".local/share/vorpane-desktop/cache/game/shared")
    os.makedirs(area)
    raw = "http://127.0.0.1:9/a b/caf\u00e9.txt"
    body = b"kept body"
    with open(os.path.join(area, fnv64(raw)), "wb") as f:
        f.write(b"VPC1" + struct.pack("<I", len(raw.encode())) + raw.encode() + struct.pack("<Q", len(body)) + body)
    env = {"VUVOZI_STORAGE_SCOPE": "game"}
    for run in range(2):
        status, out = host.run_until("[DEBUG] DONE", [app], env=env)
        assert status == 0, out
        assert "[DEBUG] got kept body 200 true" in out, out
        rekeyed = "device cache: 1 copy of an earlier release carried over to the URL as sent" in out
        assert rekeyed == (run == 0), out
    assert os.path.exists(os.path.join(area, fnv64("http://127.0.0.1:9/a%20b/caf%C3%A9.txt")))

print("1 passed, 0 failed")
