#!/usr/bin/env python3
"""Every CSS colour name Debian's python3-webcolors knows, set by a script as a node's
backgroundColor through `_vuvoziTree.setStyle`, reads back from `debugPaint` as webcolors' hex
value with an opaque alpha.
webcolors_test.py SERVER"""
import json
import re
import sys

import hosttest


def main():
    exe = sys.argv[1]
    try:
        import webcolors
    except ImportError:
        hosttest.fail("python3-webcolors is missing: scripts/install-deps installs it")
    names = dict(webcolors.CSS3_NAMES_TO_HEX)
    if len(names) < 140:
        hosttest.fail("only %d colour names" % len(names))
    app = "const names = %s;\n" % json.dumps(sorted(names)) + r"""
const T = _vuvoziTree, node = T.create('box');
names.forEach(function (name) {
    T.setStyle(node.id, 'backgroundColor', name);
    console.log('paint ' + name + ' ' + T.debugPaint(node.id));
});
"""
    with hosttest.Host(exe, initial_js=app) as host:
        status, out = host.run(env={"VUVOZI_MAX_FRAMES": "2", "VUVOZI_FIXED_DT": "16"})
    if status != 0:
        hosttest.fail("status %d\n%s" % (status, out))
    seen = 0
    for line in out.splitlines():
        m = re.match(r"^\[DEBUG\] paint (\S+) (.*)$", line)
        if not m:
            continue
        name, paint = m.group(1), json.loads(m.group(2))
        want = names[name].lower() + "ff"
        if not isinstance(paint, dict) or paint.get("backgroundColor") != want:
            hosttest.fail("%s: backgroundColor %r, want %s" % (
                name, paint.get("backgroundColor") if isinstance(paint, dict) else paint, want))
        seen += 1
    if seen != len(names):
        hosttest.fail("%d of %d names answered:\n%s" % (seen, len(names), out[-2000:]))
    print("ok: %d colour names" % seen)


if __name__ == "__main__":
    main()
