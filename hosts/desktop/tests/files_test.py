"""The file area from scripts: the operations in calling order, and paths that try to leave the
area (.., absolute, a link to outside) refused through onReject with nothing outside touched.

The file area is the folder of the app.js that runs, <tmp>/app; without a local application it
is a folder below the user data folder.
"""
import os
import sys

import hosttest

exe = sys.argv[1]

FLOW = r"""// sdk: 2.0
function fail(e) { console.log('rejected: ' + e.message); }
function names(list) { return list.map(function (e) { return e.path + ':' + e.kind; }).join(' '); }
var F = _vuvoziFiles;
_vuvoziFetch.fetch('id:' + _vuvoziFetch.local('data.txt'), {}, function (fetched) {
  F.write('out/a.txt', 'h\u00e9llo', false, function (r) {
    console.log('written: ' + r);
    F.write('out/C.txt', {_h: fetched}, false, function () {}, fail);
    F.readText('out/a.txt', function (t) { console.log('read: ' + t); }, fail);
    F.readBytes('out/a.txt', function (b) { console.log('bytes: ' + b.length); }, fail);
    F.stat('out/a.txt', function (s) {
      console.log('stat: ' + [s.name, s.path, s.kind, s.size, s.modified > 1.6e12].join(' '));
    }, fail);
    F.write('out/B.txt', new Uint8Array([66, 67]), false, function () {}, fail);
    F.write('out/B.txt', 'D', true, function () {}, fail);
    F.mkdir('out/sub/deeper', function (r) { console.log('mkdir: ' + r); }, fail);
    F.list('out', false, function (l) { console.log('list: ' + names(l)); }, fail);
    F.list('out', true, function (l) { console.log('list recursive: ' + names(l)); }, fail);
    F.readText('out/B.txt', function (t) { console.log('B: ' + t); }, fail);
    F.remove('out', false, function () {}, fail);
    F.remove('out', true, function (r) { console.log('removed: ' + r); }, fail);
    F.stat('out', function (s) { console.log('after: ' + s); }, fail);
    F.readText('out/a.txt', function (t) { console.log('done: ' + t); }, fail);
  }, fail);
}, fail);
try { F.write('x', 'y', false, function () {}); } catch (e) { console.log(e.name + ': ' + e.message); }
F.write('x', 42, false, function () { console.log('wrong'); }, fail);
"""

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", FLOW)
    host.write("app/data.txt", "fetched bytes")
    status, out = host.run_until("[DEBUG] done: null", args=[app])
    area = host.path("app")
    assert status == 0, out
    # The worker's log lines and the answers each keep the calling order.
    hosttest.expect_in_order(out, [
        "[files] write('out/a.txt') -> 6 bytes into %s/out/a.txt" % area,
        "[files] write('out/C.txt') -> 13 bytes into %s/out/C.txt" % area,
        "[files] write('out/B.txt') -> 2 bytes into %s/out/B.txt" % area,
        "[files] write('out/B.txt') -> 1 bytes appended to %s/out/B.txt" % area,
        "[files] delete('out') -> %s/out" % area,
    ])
    hosttest.expect_in_order(out, [
        "[DEBUG] TypeError: _vuvoziFiles.write: 5 argument(s) expected",
        "[DEBUG] rejected: files.write: unsupported data (want a string, bytes, or a File)",
        "[DEBUG] written: null",
        "[DEBUG] read: h\u00e9llo",
        "[DEBUG] bytes: 6",
        "[DEBUG] stat: a.txt a.txt file 6 true",
        "[DEBUG] mkdir: null",
        "[DEBUG] list: B.txt:file C.txt:file a.txt:file sub:dir",
        "[DEBUG] list recursive: B.txt:file C.txt:file a.txt:file sub:dir sub/deeper:dir",
        "[DEBUG] B: BCD",
        "[DEBUG] rejected: %s/out: Directory not empty" % area,
        "[DEBUG] removed: null",
        "[DEBUG] after: null",
        "[DEBUG] done: null",
    ])
    assert "wrong" not in out, out
    assert not os.path.exists(os.path.join(area, "out")), out

ESCAPES = r"""// sdk: 2.0
var F = _vuvoziFiles, left = 0;
function expectReject(what) {
  left++;
  return [function () { console.log(what + ': completed'); end(); },
          function (e) { console.log(what + ': ' + e.message); end(); }];
}
function end() { if (--left === 0) console.log('all answered'); }
var c;
c = expectReject('dotdot read'); F.readText('../../etc/passwd', c[0], c[1]);
c = expectReject('absolute read'); F.readText('/etc/passwd', c[0], c[1]);
c = expectReject('dotdot write'); F.write('../escaped.txt', 'x', false, c[0], c[1]);
c = expectReject('absolute write'); F.write(%(outside)s + '/new.txt', 'x', false, c[0], c[1]);
c = expectReject('link read'); F.readText('link/secret.txt', c[0], c[1]);
c = expectReject('link write'); F.write('link/new.txt', 'x', false, c[0], c[1]);
c = expectReject('link mkdir'); F.mkdir('link/made', c[0], c[1]);
c = expectReject('link list'); F.list('link', true, c[0], c[1]);
c = expectReject('link remove'); F.remove('link', true, c[0], c[1]);
c = expectReject('link inner remove'); F.remove('link/secret.txt', false, c[0], c[1]);
c = expectReject('area remove'); F.remove('', true, c[0], c[1]);
"""

with hosttest.Host(exe) as host:
    outside = host.path("outside")
    os.makedirs(outside)
    host.write("outside/secret.txt", "secret")
    app = host.write("app/app.js", ESCAPES % {"outside": repr(outside)})
    os.symlink("../outside", host.path("app/link"))
    status, out = host.run_until("[DEBUG] all answered", args=[app])
    area = host.path("app")
    link_message = "link leads out of the file area"
    hosttest.expect_in_order(out, [
        "[DEBUG] dotdot read: path leaves the file area: ../../etc/passwd",
        "[DEBUG] absolute read: absolute path refused: /etc/passwd",
        "[DEBUG] dotdot write: path leaves the file area: ../escaped.txt",
        "[DEBUG] absolute write: absolute path refused: %s/new.txt" % outside,
        "[DEBUG] link read: %s/link/secret.txt: %s" % (area, link_message),
        "[DEBUG] link write: %s/link/new.txt: %s" % (area, link_message),
        "[DEBUG] link mkdir: %s/link/made: %s" % (area, link_message),
        "[DEBUG] link list: %s/link: %s" % (area, link_message),
        "[DEBUG] link remove: %s/link: %s" % (area, link_message),
        "[DEBUG] link inner remove: %s/link/secret.txt: %s" % (area, link_message),
        "[DEBUG] area remove: %s/: the file area itself is not removed" % area,
        "[DEBUG] all answered",
    ])
    assert "completed" not in out, out
    assert sorted(os.listdir(outside)) == ["secret.txt"], os.listdir(outside)
    with open(os.path.join(outside, "secret.txt")) as f:
        assert f.read() == "secret"
    assert not os.path.exists(host.path("escaped.txt"))
    assert os.path.islink(host.path("app/link"))

# Top-level files and folders are removed however the app was launched (a bare name or "./name"
# from its own folder, "dir/name", an absolute path), and the area stays closed: "..", absolute
# paths and a link leading out are refused, and nothing outside changes.
TOP = r"""// sdk: 2.0
var F = _vuvoziFiles, left = 0;
function answer(what) {
  left++;
  return [function (r) { console.log(what + ': ' + r); end(); },
          function (e) { console.log(what + ' refused: ' + e.message); end(); }];
}
function end() { if (--left === 0) console.log('all answered'); }
var c;
c = answer('write'); F.write('top.txt', 'x', false, c[0], c[1]);
c = answer('mkdir'); F.mkdir('topdir/inner', c[0], c[1]);
c = answer('remove file'); F.remove('top.txt', false, c[0], c[1]);
c = answer('remove folder'); F.remove('topdir', true, c[0], c[1]);
c = answer('remove empty'); F.mkdir('empty', function () {}, function () {}); F.remove('empty', false, c[0], c[1]);
c = answer('stat file'); F.stat('top.txt', c[0], c[1]);
c = answer('stat folder'); F.stat('topdir', c[0], c[1]);
c = answer('dotdot'); F.remove('../outside/secret.txt', false, c[0], c[1]);
c = answer('absolute'); F.remove(%(outside)s + '/secret.txt', false, c[0], c[1]);
c = answer('through link'); F.remove('link/secret.txt', false, c[0], c[1]);
c = answer('link'); F.remove('link', true, c[0], c[1]);
"""

with hosttest.Host(exe) as host:
    outside = host.path("outside")
    os.makedirs(outside)
    host.write("outside/secret.txt", "secret")
    app = host.write("app/app.js", TOP % {"outside": repr(outside)})
    os.symlink("../outside", host.path("app/link"))
    area = host.path("app")
    for cwd, arg in ((area, "app.js"), (area, "./app.js"), (host.tmp, "app/app.js"), (outside, app)):
        status, out = host.run_until("[DEBUG] all answered", args=[arg], cwd=cwd)
        hosttest.expect_in_order(out, [
            "[DEBUG] write: null",
            "[DEBUG] mkdir: null",
            "[DEBUG] remove file: null",
            "[DEBUG] remove folder: null",
            "[DEBUG] remove empty: null",
            "[DEBUG] stat file: null",
            "[DEBUG] stat folder: null",
            "[DEBUG] dotdot refused: path leaves the file area: ../outside/secret.txt",
            "[DEBUG] absolute refused: absolute path refused: %s/secret.txt" % outside,
            "[DEBUG] through link refused: %s/link/secret.txt: link leads out of the file area" % area,
            "[DEBUG] link refused: %s/link: link leads out of the file area" % area,
            "[DEBUG] all answered",
        ])
        assert "[files] delete('top.txt') -> %s/top.txt" % area in out, (arg, out)
        assert sorted(os.listdir(area)) == ["app.js", "link"], (arg, os.listdir(area))
        assert sorted(os.listdir(outside)) == ["secret.txt"], (arg, os.listdir(outside))
        assert os.path.islink(host.path("app/link"))

# Local reads cached before or during a write see the written bytes once it completes, under
# every spelling of the path that read the file.
REWRITE = r"""// sdk: 2.0
var F = _vuvoziFiles, L = _vuvoziFetch.local;
L('note.txt');
L('./note.txt');
F.write('note.txt', new Uint8Array(16 << 20), false, function () {
  L('note.txt');
  L('./note.txt');
  console.log('rewritten');
}, function (e) { console.log('rejected: ' + e.message); });
L('note.txt');
"""

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", REWRITE)
    host.write("app/note.txt", "old")
    status, out = host.run_until("[DEBUG] rewritten", args=[app])
    hosttest.expect_in_order(out, [
        ("re", r"^\[files\] write\('note.txt'\) -> 16777216 bytes into "),
        ("re", r"^\[res\] fetchLocal\('note.txt'\) -> id \d+ \(16777216 bytes\)$"),
        ("re", r"^\[res\] fetchLocal\('./note.txt'\) -> id \d+ \(16777216 bytes\)$"),
        "[DEBUG] rewritten",
    ])

# Without a local application the area is a folder of its own, never the executable's folder.
with hosttest.Host(exe, initial_js="_vuvoziFiles.write('w.txt', 'x', false, function () {"
                                   " console.log('written'); }, function () {});") as host:
    status, out = host.run_until("[DEBUG] written")
    area = os.path.join(host.home, ".local/share/vorpane-desktop/files/default")
    assert "[files] write('w.txt') -> 1 bytes into %s/w.txt" % area in out, out
    assert not os.path.exists(host.path("bin/w.txt"))

print("1 passed, 0 failed")
