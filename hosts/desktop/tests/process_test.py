"""Process-level behaviour: --version and --help, SIGTERM during a paced loop."""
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

    # Paced loop without a frame limit: SIGTERM ends it with the normal shutdown.
    proc = host.start()
    time.sleep(1.0)
    proc.send_signal(signal.SIGTERM)
    out = proc.communicate(timeout=30)[0].decode()
    assert proc.returncode == 0, (proc.returncode, out)
    hosttest.expect_in_order(out, ["[server] loop: 60 Hz wall clock",
                                   ("re", r"^\[server\] stopping after \d+ frames$"),
                                   "[server] shutdown"])
    frames = int(re.search(r"stopping after (\d+) frames", out).group(1))
    # About 60 per second; generous bounds for a loaded machine.
    assert 30 <= frames <= 90, frames

    # A negative limit also paces; 0 runs unthrottled without a limit.
    proc = host.start(env={"VUVOZI_MAX_FRAMES": "0"})
    time.sleep(0.5)
    proc.send_signal(signal.SIGINT)
    out = proc.communicate(timeout=30)[0].decode()
    assert proc.returncode == 0, out
    assert "[server] loop: unthrottled" in out, out
    frames = int(re.search(r"stopping after (\d+) frames", out).group(1))
    assert frames > 200, frames

print("1 passed, 0 failed")
