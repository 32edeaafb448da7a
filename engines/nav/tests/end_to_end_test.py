#!/usr/bin/env python3
"""A script app loads a generated LNAV file through _vuvoziFetch.local and asks _vuvoziNav what
raw Detour answers (nav_fixture prints those answers); after _vuvoziApp.restart() the old ids
answer nothing and new ids follow on."""
import json
import os
import subprocess
import sys

import hosttest

APP = r"""// sdk: 2.0
const nav = _vuvoziNav;
const url = _vuvoziApp.launchUrl();
function say(key, value) { console.log('nav ' + key + ' ' + JSON.stringify(value)); }
if (url !== 'second') {
  const id = nav.load(_vuvoziFetch.local('world.lnav'));
  say('ids', [id]);
  say('header', nav.header(id));
  say('polyCount', nav.polyCount(id));
  const out = new Float32Array(96);
  const n = nav.findPath(id, 5, 0, 4, 15, 0, 4, 0, 0, 0, 0xFFFF, 0, out);
  say('path', Array.from(out.subarray(0, n * 3)));
  const m = nav.findPath(id, 5, 0, 4, 31, 0, 25, 0, 0, 0, 0xFFFF, 0, out);
  say('partialCount', m < 0);
  say('partial', Array.from(out.subarray(0, -m * 3)));
  const p = new Float32Array(3), hit = new Float32Array(6);
  say('nearestFound', nav.nearest(id, 15, 1, 15, 0, 0, 0, 0xFFFF, 0, p));
  say('nearest', Array.from(p));
  say('rayBlocked', nav.raycast(id, 8, 0, 6, 12, 0, 6, 0xFFFF, 0, hit));
  say('ray', Array.from(hit));
  nav.randomPoint(id, 0, 0, 0, 0, 7, 0xFFFF, 0, p);
  say('random', Array.from(p));
  nav.randomPoint(id, 15, 0, 15, 2, 7, 0xFFFF, 0, p);
  say('randomNear', Array.from(p));
  say('triangleFloats', nav.debugTriangles(id).length);
  const crowd = nav.crowdCreate(id, 8, 0);
  say('ids', [id, crowd]);
  const agent = nav.crowdAdd(crowd, 5, 0, 16, null);
  say('agentIndex', agent);
  say('targetSet', nav.crowdSetTarget(crowd, agent, 15, 0, 4));
  for (let i = 0; i < 120; i++) nav.crowdUpdate(crowd, 1 / 60);
  const records = new Float32Array(8 * 13);
  say('recordsRead', nav.crowdRead(crowd, records));
  say('agent', Array.from(records.subarray(0, 3)));
  say('agentState', [records[9], records[10], records[13 + 9], records[13 + 11]]);
  // Failures come back as results, with lastError saying why.
  say('hostile', [nav.load(_vuvoziFetch.local('app.js')), nav.lastError()]);
  say('short', [nav.findPath(id, 5, 0, 4, 15, 0, 4, 0, 0, 0, 0xFFFF, 0, new Float32Array(4)), nav.lastError()]);
  say('fewArgs', [nav.crowdAdd(crowd, 5, 0, 16), nav.findPath(id), nav.nearest(id)]);
  const untouched = new Float32Array([7, 7, 7, 7, 7, 7]);
  say('unknown', [nav.raycast(999, 0, 0, 0, 1, 0, 0, 0xFFFF, 0, untouched), Array.from(untouched),
                  nav.debugTriangles(999).length, nav.header(999), nav.polyCount(999)]);
  setTimeout(function () { _vuvoziApp.restart('second'); }, 16);
} else {
  say('afterRestart', [nav.polyCount(1), nav.crowdRead(2, new Float32Array(8 * 13))]);
  const again = nav.load(_vuvoziFetch.local('world.lnav'));
  say('ids', [again]);
}
"""


def same(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return not isinstance(a, (bool, str)) and not isinstance(b, (bool, str)) and abs(a - b) <= 1e-4
    return a == b


def close(a, b, what):
    if not same(a, b):
        hosttest.fail("%s: got %r, want %r" % (what, a, b))


def main():
    exe, fixture = sys.argv[1], sys.argv[2]
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", APP)
        lnav = host.path("app", "world.lnav")
        want = json.loads(subprocess.check_output([fixture, lnav], text=True))
        status, out = host.run([app], env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "20"})
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    got = {}
    ids = []
    for line in out.splitlines():
        if line.startswith("[DEBUG] nav "):
            key, _, value = line[len("[DEBUG] nav "):].partition(" ")
            if key == "ids":
                ids.append(json.loads(value))
            else:
                got[key] = json.loads(value)
    close(ids, [[1], [1, 2], [3]], "ids")
    close(got.get("header"), "end-to-end world", "header")
    for key in ("polyCount", "triangleFloats"):
        close(got.get(key), want[key], key)
    for key in ("path", "partial", "nearest", "ray", "random", "randomNear"):
        close(got.get(key, []), want[key], key)
    agent = got.get("agent", [])
    if len(agent) != 3 or any(abs(x - y) > 0.01 for x, y in zip(agent, want["agent"])):
        hosttest.fail("agent: got %s, raw dtCrowd %s" % (agent, want["agent"]))
    close(got.get("partialCount"), True, "partial path count")
    close(len(got.get("path", [])) >= 9, True, "path turns round the wall")
    close(got.get("nearestFound"), True, "nearest")
    close(got.get("rayBlocked"), True, "raycast into the wall")
    close(got.get("agentIndex"), 0, "agent index")
    close(got.get("targetSet"), True, "crowdSetTarget")
    close(got.get("recordsRead"), 8, "crowdRead")
    close(got.get("agentState"), [2, 2, 0, -1], "agent state")
    close(got.get("hostile"), [0, "not an LNAV file"], "hostile load")
    close(got.get("short"), [0, "maxCorners must be at least 2"], "short path output")
    close(got.get("fewArgs"), [0, 0, False], "too few arguments")
    close(got.get("unknown"), [True, [0, 0, 0, 0, 0, 0], 0, "", 0], "unknown ids")
    close(got.get("afterRestart"), [0, 0], "after restart")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
