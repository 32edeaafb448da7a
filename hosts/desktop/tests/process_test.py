"""Process-level behaviour: --version, --help and bad command lines, SIGTERM during a paced loop
and while images decode, SIGUSR1, SIGUSR2 and SIGHUP."""
import os
import re
import signal
import sys
import time

import hosttest

exe = sys.argv[1]

with hosttest.Host(exe, initial_js="console.log('up');") as host:
    status, out = host.run(["--version"])
    assert status == 0 and out == "VorPane Server 2.2.8\n", (status, out)

    status, out = host.run(["--help", "--version"])
    assert status == 0, status
    assert out.startswith("VorPane Server 2.2.8 \u2014 the windowless host (no window, no GPU)\n\n"), out
    assert "VorPane Server 2.2.8\n" not in out.splitlines(True)[1:], out
    assert "  --server       run as the dedicated multiplayer server" in out, out
    assert "[server]" not in out, out
    for line in ("--help, -h", "--port N", "1..64 (16)", "VUVOZI_NET_BIND", "SIGHUP"):
        assert line in out, (line, out)
    assert "vorpane-desktop" not in out, out

    # The command line: what the host does not know (an option, an argument after the app) is one
    # warning each, in order, and the run goes on; a bad value of an option it knows is one error
    # line and status 2 before anything starts (even --help).
    # (arguments, status, the lines the output begins with; with status 2, the whole output)
    # A client's own lines say so: "[client]" in place of "[server]".
    def warned(*args, tag="[server]"):
        return ["%s WARNING: ignoring unknown option '%s'" % (tag, a) for a in args]

    def banner(app, role="offline"):
        return "%s VorPane Server 2.2.8 | launch arg: '%s' | role: %s" % (
            "[client]" if role == "client" else "[server]", app, role)

    connect = "--connect wants a server address ip:port (IPv4, port 1..65535), got "
    for args, want_status, lines in (
            (["--bogus"], 0, warned("--bogus") + [banner("")]),
            (["a.js", "--server", "extra"], 0, warned("extra") + [banner("a.js", "server")]),
            (["--fullscreen", "a.js", "-x", "b.js"], 0, warned("--fullscreen", "-x", "b.js") + [banner("a.js")]),
            (["--connect", "127.0.0.1:40000", "--verbose"], 0, warned("--verbose", tag="[client]") + [banner("", "client")]),
            (["--bogus", "--help"], 0, warned("--bogus") + ["VorPane Server 2.2.8 \u2014 the windowless host (no window, no GPU)"]),
            (["-q", "-v"], 0, warned("-q") + ["VorPane Server 2.2.8"]),
            (["--port", "abc"], 2, ["[ERROR] --port wants a port in 1..65535, got 'abc'"]),
            (["--port", "70000", "--help"], 2, ["[ERROR] --port wants a port in 1..65535, got '70000'"]),
            (["--bogus", "--port", "0"], 2, ["[ERROR] --port wants a port in 1..65535, got '0'"]),
            (["app.js", "--max-clients"], 2,
             ["[ERROR] --max-clients wants a number of clients in 1..64, got nothing"]),
            (["--max-clients", "100"], 2, ["[ERROR] --max-clients wants a number of clients in 1..64, got '100'"]),
            (["--connect"], 2, ["[ERROR] " + connect + "nothing"]),
            (["--connect", "localhost:40000"], 2, ["[ERROR] " + connect + "'localhost:40000'"]),
            (["--connect", "[::1]:40000"], 2, ["[ERROR] " + connect + "'[::1]:40000'"])):
        status, out = host.run(args, env={"VUVOZI_MAX_FRAMES": "1"})
        got = out.splitlines()
        if want_status == 2:
            assert (status, got) == (2, lines), (args, status, out)
        else:
            assert status == 0 and got[:len(lines)] == lines, (args, status, out)
            assert out.count("WARNING: ignoring unknown option") == len(lines) - 1, (args, out)

    # Paced loop without a frame limit: SIGTERM ends it with the normal shutdown.
    # Signalled once it runs: a slow start (a loaded machine, a sanitizer build) must not meet the
    # signal before the host has installed its handlers.
    began = time.monotonic()
    proc = host.start()
    out = hosttest.wait_for_line(proc, "[server] loop: 60 Hz wall clock")
    time.sleep(0.5)
    proc.send_signal(signal.SIGTERM)
    out = (out + proc.communicate(timeout=30)[0]).decode()
    lived = time.monotonic() - began
    assert proc.returncode == 0, (proc.returncode, out)
    hosttest.expect_in_order(out, ["[server] loop: 60 Hz wall clock",
                                   ("re", r"^\[server\] stopping after \d+ frames$"),
                                   "[server] shutdown"])
    frames = int(re.search(r"stopping after (\d+) frames", out).group(1))
    # Paced: never more than 60 frames a second of the process's life, however long a loaded
    # machine made that life; an unthrottled loop runs thousands.
    assert 1 <= frames <= 60 * lived + 2, (frames, lived)

    # A negative limit also paces; 0 runs unthrottled without a limit.
    proc = host.start(env={"VUVOZI_MAX_FRAMES": "0"})
    out = hosttest.wait_for_line(proc, "[server] loop: unthrottled").decode()
    time.sleep(0.5)
    proc.send_signal(signal.SIGINT)
    out += proc.communicate(timeout=30)[0].decode()
    assert proc.returncode == 0, out
    assert "[server] loop: unthrottled" in out, out
    frames = int(re.search(r"stopping after (\d+) frames", out).group(1))
    assert frames > 60, frames  # more than a paced loop could run in that time


# SIGTERM while image decodes run and wait for the byte budget: the shutdown answers the pending
# loads and does not wait for the running decodes, which end on their own threads. (The time to the
# end is measured by hosts/desktop/bench/hostile_shutdown.py.)
DECODES = r"""
const v = _vuvozi;
v.createEngine();
for (let i = 0; i < 24; i++)
  v.createTexture(_vuvoziFetch.local('bomb.png'), () => console.log('decoded'), (e) => console.log('refused', e));
console.log('decoding');
"""
with hosttest.Host(exe, initial_js=DECODES) as host:
    host.write("bin/runtime/bomb.png", hosttest.bomb_png(4096), "wb")
    status, out = host.run_until("[DEBUG] decoding")
    assert status == 0, (status, out)
    hosttest.expect_in_order(out, [("re", r"^\[server\] stopping after \d+ frames$"), "[server] shutdown"])
    assert "refused" not in out, out

# SIGUSR1 and SIGUSR2 leave a busy host running (the script engine, collecting all along, suspends
# its threads with a signal of its own); SIGHUP then stops it in order and the store is saved.
BUSY = r"""
_vuvoziStorage.set('before', 'hup');
var rounds = 0;
setInterval(function () {
    var garbage = [];
    for (var i = 0; i < 20000; i++) garbage.push({ i: i, s: 'x' + i });
    if (++rounds === 3) console.log('busy');
}, 16);
"""
with hosttest.Host(exe, initial_js=BUSY) as host:
    store = os.path.join(host.home, ".local/share/vorpane-desktop/storage/hup/default.json")
    proc = host.start(env={"VUVOZI_STORAGE_SCOPE": "hup"})
    seen = hosttest.wait_for_line(proc, "[DEBUG] busy")
    masks = {}
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("SigIgn", "SigCgt"):
                masks[key] = int(value, 16)
    bit = lambda sig: 1 << (int(sig) - 1)  # noqa: E731
    assert masks["SigIgn"] & bit(signal.SIGUSR1) and masks["SigIgn"] & bit(signal.SIGUSR2), masks
    assert masks["SigCgt"] & bit(signal.SIGHUP) and masks["SigCgt"] & bit(signal.SIGRTMIN + 4), masks
    for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGUSR1):
        proc.send_signal(sig)
        time.sleep(0.2)
    assert proc.poll() is None, (proc.returncode, seen)
    proc.send_signal(signal.SIGHUP)
    out = (seen + proc.communicate(timeout=30)[0]).decode()
    assert proc.returncode == 0, (proc.returncode, out)
    hosttest.expect_in_order(out, [("re", r"^\[server\] stopping after \d+ frames$"), "[server] shutdown"])
    assert "Overriding existing handler" not in out, out
    assert "invalid option" not in out, out
    assert '"before":"hup"' in open(store).read().replace(" ", "")


def spin_and_signal(host, signals, env=None):
    """Starts the host, waits for its script to spin, sends the `signals` in turn; returns the
    status, the output and the seconds from the first signal to the end."""
    proc = host.start(env=env)
    hosttest.wait_for_line(proc, "[DEBUG] spinning")
    began = time.monotonic()
    for sig in signals:
        proc.send_signal(sig)
        time.sleep(0.05)
    out = proc.communicate(timeout=30)[0].decode()
    return proc.returncode, out, time.monotonic() - began


# A script that never returns: the first SIGTERM is honoured after about 2 s, a second one at
# once; the shutdown runs in order and saves the store.
SPIN = r"""
_vuvoziStorage.set('before', 'spin');
setTimeout(function () { console.log('spinning'); while (true) {} }, 10);
"""
with hosttest.Host(exe, initial_js=SPIN) as host:
    store = os.path.join(host.home, ".local/share/vorpane-desktop/storage/spin/default.json")
    for signals in ([signal.SIGTERM], [signal.SIGTERM, signal.SIGTERM]):
        status, out, _ = spin_and_signal(host, signals, env={"VUVOZI_STORAGE_SCOPE": "spin"})
        assert status == 0, (status, out)
        hosttest.expect_in_order(out, [("re", r"^\[server\] stopping after \d+ frames$"), "[server] shutdown"])
        assert '"before":"spin"' in open(store).read().replace(" ", "")

# A start-up script that never returns: the engine's check is not armed yet, so the process ends
# at a second signal, with 128 + that signal, or 2 s after the first, with 128 + the first, and no
# shutdown: a SIGINT after the SIGTERM names which of the two ended it. (The thread sanitizer
# holds a signal back until the thread it reached calls into the C library, which a spinning
# start-up script never does.)
if os.environ.get("VZ_SANITIZER") != "thread":
    with hosttest.Host(exe, initial_js="console.log('spinning'); while (true) {}") as host:
        for signals, least, ended_by in (([signal.SIGTERM], 1.5, signal.SIGTERM),
                                         ([signal.SIGTERM, signal.SIGINT], 0, signal.SIGINT)):
            status, out, took = spin_and_signal(host, signals)
            assert status == 128 + ended_by, (status, out)
            assert took >= least, (signals, took)  # the grace period is waited out in full
            assert "[ERROR] [server] start-up did not finish after the stop request; ending without shutdown" in out, out
            assert "[server] shutdown" not in out, out

print("1 passed, 0 failed")
