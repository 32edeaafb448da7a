"""The start-up script's launch argument: what its log lines show (credentials of any
scheme://user@host form hidden, and the query and fragment of such an argument) and which arguments
it fetches over HTTP rather than reading as a local file. The expected text of each case is also
checked against the pattern the hiding follows.
"""
import os
import re
import sys

import hosttest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

exe = sys.argv[1]
HIDE = re.compile(r"^([a-z][a-z0-9+.\-]*://)[^/?#]*@", re.IGNORECASE | re.ASCII)
TAIL = re.compile(r"^([^?#]*)(\?[^#]*)?(#.*)?$", re.DOTALL)


def hidden_form(arg):
    """The argument as the log lines show it: credentials, then a non-empty query and fragment."""
    scheme = re.match(r"^[a-z][a-z0-9+.\-]*://", arg, re.IGNORECASE | re.ASCII)
    if not scheme:
        return arg
    shown = HIDE.sub(r"\1***@", arg, count=1)
    body, query, fragment = TAIL.match(shown).groups()
    return body + ("?***" if query and len(query) > 1 else query or "") + \
        ("#***" if fragment and len(fragment) > 1 else fragment or "")


with hosttest.Host(exe) as host:
    root = host.path("site")
    os.makedirs(root)
    server = http_server.start(root)
    base = "127.0.0.1:%d" % server.server_address[1]
    # (argument, shown, fetched over HTTP: True, False or "refused" for a port nothing listens on)
    cases = [
        ("ftp://u:pw@host/x.js", "ftp://***@host/x.js", False),
        ("a+b.c-1://user@h@g?x@y", "a+b.c-1://***@g?***", False),
        ("Ab://u@h#f@g", "Ab://***@h#***", False),
        ("x://h/a.js?#", "x://h/a.js?#", False),
        ("x://h/a.js#f?q", "x://h/a.js#***", False),
        ("x://@h", "x://***@h", False),
        ("ws://host/a@b", "ws://host/a@b", False),
        ("1ab://u@h", "1ab://u@h", False),
        ("://u@h", "://u@h", False),
        ("mailto:a@b", "mailto:a@b", False),
        ("w\u00df://u@h", "w\u00df://u@h", False),
        ("dir@x/app.js", "dir@x/app.js", False),
        ("httpx://u@" + base + "/none.js", "httpx://***@" + base + "/none.js", False),
        ("HtTp://u:pw@" + base + "/files/none.js", "HtTp://***@" + base + "/files/none.js", True),
        ("http://" + base + "/files/none.js", "http://" + base + "/files/none.js", True),
        ("http://u:pw@" + base + "/files/none.js?token=TOKSECRET#frag", "http://***@" + base + "/files/none.js?***#***",
         True),
        ("http://u:pw@127.0.0.1:1/x.js", "http://***@127.0.0.1:1/x.js", "refused"),
    ]
    failed = 0
    try:
        for arg, shown, fetched in cases:
            assert hidden_form(arg) == shown, (arg, shown)
            started = "[INFO] [boot] initial.js started, launch arg: '%s'" % shown
            if fetched == "refused":
                last = "[ERROR] [boot] fetch failed: %s" % shown
            elif fetched:
                last = "[ERROR] [boot] cannot load '%s': status 404" % shown
            else:
                last = "[ERROR] [boot] app not found: '%s'" % shown
            status, out = host.run_until(last, [arg])
            hidden = HIDE.match(arg)
            secret = arg[len(hidden.group(1)):hidden.end()] if hidden else None
            problems = []
            if status != 0:
                problems.append("status %d" % status)
            if started not in out.splitlines():
                problems.append("no line %r" % started)
            if secret and len(secret) > 1 and secret in out:
                problems.append("%r is shown" % secret)
            if "TOKSECRET" in arg and "TOKSECRET" in out:
                problems.append("the query is shown")
            if problems:
                failed += 1
                print("FAIL %r: %s\n%s" % (arg, "; ".join(problems), out))
    finally:
        server.shutdown()

print("%d passed, %d failed" % (len(cases) - failed, failed))
sys.exit(1 if failed else 0)
