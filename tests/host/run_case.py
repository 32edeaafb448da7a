#!/usr/bin/env python3
"""Runs one script case: a .js file whose leading // lines say how to run it and what to expect.

  // as: initial | app | empty
                         the file is runtime/initial.js (default), an app run by the shipped
                         initial.js, or runtime/initial.js is an empty file
  // args: --server x      command-line arguments ({app} is the app's path)
  // env: NAME=value       one environment variable per line ({tmp} is the scratch folder)
  // file: rel/path=text   a file written under the scratch folder before the run ("\\n" is a
                         line break)
  // copy: rel/path=/abs   a file copied (bytes unchanged) under the scratch folder before the run
  // expect: text          a whole output line, in order after the previous expectation
  // expect-re: regex      a line matching the regex, likewise
  // expect-any-re: regex  a line matching the regex, anywhere (a line another thread prints)
  // expect-once: text     a whole output line that appears exactly once
  // stderr-re: regex      a line of standard error matching the regex, in order after the previous
                         one; with any such line the other checks read standard output alone
  // reject: text          no output line may contain it
  // reject-line: text     no output line may equal it
  // runtime: shipped      beside runtime/initial.js, the files of the shipped runtime folder
                         (the material archives and environment light built with the host)
  // status: N             the exit status (default 0)
  // golden: file          the script's log lines ("[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] ")
                         must equal the lines of this file (beside the case), in order
"""
import os
import re
import shlex
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hosttest  # noqa: E402


LOG_PREFIXES = ("[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] ")


def check_golden(out, path):
    with open(path, encoding="utf-8") as f:
        want = f.read().splitlines()
    got = [line for line in out.splitlines() if line.startswith(LOG_PREFIXES)]
    if got != want:
        hosttest.fail("log lines differ from %s:\n--- want\n%s\n--- got\n%s"
                      % (path, "\n".join(want), "\n".join(got)))


def main():
    exe, case = sys.argv[1], sys.argv[2]
    with open(case, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    conf = {"as": "initial", "args": "", "status": "0", "timeout": "60", "golden": "", "runtime": ""}
    env, expect, anywhere, once, reject, reject_lines, files = {}, [], [], [], [], [], []
    errors = []
    for line in text.splitlines():
        if not line.startswith("// "):
            if line.strip():
                break
            continue
        key, _, value = line[3:].partition(": ")
        if key == "env":
            k, _, v = value.partition("=")
            env[k] = v
        elif key == "file":
            rel, _, body = value.partition("=")
            files.append((rel, body.replace("\\n", "\n")))
        elif key == "copy":
            rel, _, source = value.partition("=")
            with open(source, "rb") as src:
                files.append((rel, src.read()))
        elif key == "expect":
            expect.append(value)
        elif key == "expect-re":
            expect.append(("re", value))
        elif key == "expect-any-re":
            anywhere.append(value)
        elif key == "stderr-re":
            errors.append(("re", value))
        elif key == "expect-once":
            once.append(value)
        elif key == "reject":
            reject.append(value)
        elif key == "reject-line":
            reject_lines.append(value)
        elif key in conf:
            conf[key] = value
    initial = {"initial": text, "empty": ""}.get(conf["as"])
    with hosttest.Host(exe, initial_js=initial) as host:
        if conf["runtime"] == "shipped" and initial is not None:
            shipped = os.path.join(os.path.dirname(exe), "runtime")
            for name in os.listdir(shipped):
                if name != "initial.js" and os.path.isfile(os.path.join(shipped, name)):
                    shutil.copy2(os.path.join(shipped, name), host.path("bin", "runtime", name))
        app = host.write("app/app.js", text) if conf["as"] == "app" else ""
        for rel, body in files:
            host.write(rel, body, "wb" if isinstance(body, bytes) else "w")
        args = [a.replace("{app}", app).replace("{tmp}", host.tmp) for a in shlex.split(conf["args"])]
        env = {k: v.replace("{tmp}", host.tmp) for k, v in env.items()}
        if errors:
            status, out, err = host.run_split(args, env=env, timeout=float(conf["timeout"]))
        else:
            status, out = host.run(args, env=env, timeout=float(conf["timeout"]))
    sys.stdout.write(out)
    if errors:
        sys.stdout.write(err)
        hosttest.expect_in_order(err, errors)
    if status != int(conf["status"]):
        hosttest.fail("exit status %d, expected %s" % (status, conf["status"]))
    hosttest.expect_in_order(out, expect)
    for pattern in anywhere:
        if not re.search(pattern, out, re.MULTILINE):
            hosttest.fail("no line matches %r" % pattern)
    for line in once:
        n = out.splitlines().count(line)
        if n != 1:
            hosttest.fail("the line %r appears %d times, expected once" % (line, n))
    for r in reject:
        if r in out:
            hosttest.fail("output contains %r" % r)
    for r in reject_lines:
        if r in out.splitlines():
            hosttest.fail("output has the line %r" % r)
    if conf["golden"]:
        check_golden(out, os.path.join(os.path.dirname(case), conf["golden"]))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
