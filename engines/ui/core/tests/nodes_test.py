#!/usr/bin/env python3
"""uicore-dump transcripts: nodes_test.py TOOL [FOLDER] runs every FOLDER/*.txt (default nodes/).

Each file holds commands; a line "= {...}" checks members of the previous command's
answer (a dotted name reaches into an object), a line "! text" checks that the previous command printed that log or event line (exactly),
and "!none" that it printed nothing. Files named hostile_* run with a 1 MiB stack."""
import glob
import json
import os
import resource
import subprocess
import sys

TOOL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, 1 << 20))


def member(answer, key):
    """A member by a dotted path ("out.color" reads answer["out"]["color"])."""
    value = answer
    for part in key.split("."):
        if not isinstance(value, dict) or part not in value:
            return "<missing>"
        value = value[part]
    return value


def run_case(path):
    commands, checks = [], []  # checks: (command index, kind, payload, line number)
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("= "):
                checks.append((len(commands) - 1, "answer", json.loads(line[2:]), number))
            elif line.startswith("! "):
                checks.append((len(commands) - 1, "log", line[2:], number))
            elif line == "!none":
                checks.append((len(commands) - 1, "none", None, number))
            elif line and not line.startswith("#"):
                commands.append(line)
    hostile = os.path.basename(path).startswith("hostile_")
    proc = subprocess.run([TOOL], input="\n".join(commands) + "\n", capture_output=True, text=True,
                          timeout=120, preexec_fn=small_stack if hostile else None)
    name = os.path.basename(path)
    if proc.returncode != 0:
        failures.append(f"{name}: exit {proc.returncode}: {proc.stderr[-500:]}")
        return
    answers, logs, pending = [], [], []
    for out in proc.stdout.splitlines():
        if out.startswith('{"cmd"'):
            answers.append(json.loads(out))
            logs.append(pending)
            pending = []
        else:
            pending.append(out)
    if len(answers) != len(commands):
        failures.append(f"{name}: {len(answers)} answers for {len(commands)} commands")
        return
    for index, kind, payload, number in checks:
        where = f"{name}:{number} ({commands[index]})"
        if kind == "answer":
            got = {k: member(answers[index], k) for k in payload}
            if got != payload:
                failures.append(f"{where}: got {got}, want {payload}")
        elif kind == "log":
            if payload not in logs[index]:
                failures.append(f"{where}: no line {payload!r} in {logs[index]}")
        elif logs[index]:
            failures.append(f"{where}: unexpected lines {logs[index]}")


for case in sorted(glob.glob(os.path.join(HERE, sys.argv[2] if len(sys.argv) > 2 else "nodes", "*.txt"))):
    run_case(case)

for f in failures:
    print(f)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
