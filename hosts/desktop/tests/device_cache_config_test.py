"""Where the device cache lives and when there is none, as start-up reports it."""
import os
import sys

import hosttest

exe = sys.argv[1]

with hosttest.Host(exe, initial_js="0;") as host:
    data = os.path.join(host.home, ".local/share/vorpane-desktop")
    custom = host.path("custom-cache")
    cases = [
        ("default", {}, "[desktop] device cache: %s/cache/default (512 MB)" % data),
        ("scope and size", {"VUVOZI_STORAGE_SCOPE": "my game", "VUVOZI_CACHE_MB": "3"},
         "[desktop] device cache: %s/cache/my_game (3 MB)" % data),
        ("folder from the environment", {"VUVOZI_CACHE_DIR": custom}, "[desktop] device cache: %s (512 MB)" % custom),
        ("hidden with a folder", {"VUVOZI_HIDDEN": "1", "VUVOZI_CACHE_DIR": custom},
         "[desktop] device cache: %s (512 MB)" % custom),
        ("size 0", {"VUVOZI_CACHE_MB": "0"}, None),
        ("negative size", {"VUVOZI_CACHE_MB": "-4"}, None),
        ("hidden", {"VUVOZI_HIDDEN": "1"}, None),
    ]
    for what, env, want in cases:
        env = dict(env, VUVOZI_MAX_FRAMES="1")
        status, out = host.run(env=env)
        lines = [l for l in out.splitlines() if "device cache" in l]
        assert status == 0, (what, out)
        assert lines == ([want] if want else []), (what, lines, out)

    # A size that is no whole number is one warning naming the variable, the value and what is
    # wanted; the cache keeps its default size.
    default = "[desktop] device cache: %s/cache/default (512 MB)" % data
    for value in ("abc", "12MB", " 3"):
        status, out = host.run(env={"VUVOZI_CACHE_MB": value, "VUVOZI_MAX_FRAMES": "1"})
        warning = ("[desktop] WARNING: ignoring VUVOZI_CACHE_MB='%s' (want a whole number of megabytes, "
                   "0 or less for no cache)" % value)
        assert status == 0 and warning in out.splitlines() and default in out.splitlines(), (value, out)

    # A project id (an argument that opens as no file) is its own scope: started from two folders,
    # the host uses one device cache, not one per working folder.
    want = "[desktop] device cache: %s/cache/myproject42 (512 MB)" % data
    for folder in (host.tmp, host.home):
        status, out = host.run(["myproject42"], env={"VUVOZI_MAX_FRAMES": "1"}, cwd=folder)
        lines = [l for l in out.splitlines() if "device cache" in l]
        assert status == 0 and lines == [want], (folder, lines, out)

print("1 passed, 0 failed")
