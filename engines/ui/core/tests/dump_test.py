#!/usr/bin/env python3
"""uicore-dump end to end, on inputs written elsewhere: the CSS named colours as Python's webcolors
lists them, colour and gradient examples of the CSS Color 4 and CSS Images specifications, and the
colours and box shadows of Bootstrap 3's stylesheets (Debian's libjs-bootstrap)."""
import json
import os
import re
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
BOOTSTRAP = "/usr/share/javascript/bootstrap/css"
failures = []


def run(lines):
    """The tool's answers (and log lines) for the command lines."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        out = subprocess.run([TOOL, path], capture_output=True, text=True, timeout=60, check=True).stdout
    finally:
        os.unlink(path)
    answers, logs = [], []
    for line in out.splitlines():
        (answers if line.startswith("{") else logs).append(line)
    return [json.loads(a) for a in answers], logs


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def named_colours():
    import webcolors
    names = dict(webcolors.CSS3_NAMES_TO_HEX)
    names["rebeccapurple"] = "#663399"  # added by CSS Color 4
    items = sorted(names.items())
    answers, _ = run([f"color {n}" for n, _ in items] + [f"color {n.upper()}" for n, _ in items])
    for (name, hexa), a, b in zip(items, answers, answers[len(items):]):
        want = "0x" + hexa[1:].lower() + "ff"
        check(f"color {name}", a["out"], want)
        check(f"color {name.upper()}", b["out"], want)
    check("named colour count", len(items), 148)


def css_color4_examples():
    cases = {
        "rgb(29 164 192 / 95%)": "0x1da4c0f2",
        # One colour written several ways.
        "#7654CD": "0x7654cdff",
        "rgb(46.27% 32.94% 80.39%)": "0x7654cdff",
        "rgb(0 0 100% / 0%)": "0x0000ff00",
        "hsl(120deg 100% 50%)": "0x00ff00ff",
        "hsl(0 100% 50% / 50%)": "0xff000080",
        "rgba(0, 0, 255, 0.5)": "0x0000ff80",
        "transparent": "0x00000000",
        "lab(44.36% 36.05 -58.99)": None,  # not a form this reader takes
        "currentcolor": None,
    }
    answers, _ = run([f"color {t}" for t in cases])
    for (text, want), a in zip(cases.items(), answers):
        check(f"color {text}", a["out"], want)


def declarations(prop, path):
    with open(path, encoding="utf-8") as f:
        css = f.read()
    return sorted(set(m.strip() for m in re.findall(r"(?<![-\w])" + prop + r"\s*:\s*([^;}]+)", css)))


def bootstrap_colours():
    values = []
    for sheet in ("bootstrap.css", "bootstrap-theme.css"):
        for prop in ("color", "background-color", "border-color", "border-top-color", "border-bottom-color"):
            values += declarations(prop, os.path.join(BOOTSTRAP, sheet))
    values = sorted(set(v.replace("!important", "").strip() for v in values) - {"inherit", "currentColor"})
    # Multi-colour border-color values ("#ccc #ccc #ddd") are not one colour.
    values = [v for v in values if " " not in v or "(" in v]
    answers, _ = run([f"color {v}" for v in values])
    check("bootstrap colour count", len(values) > 40, True)
    for v, a in zip(values, answers):
        if v.startswith("#") and len(v) in (4, 7):
            h = v[1:] if len(v) == 7 else "".join(c * 2 for c in v[1:])
            check(f"color {v}", a["out"], "0x" + h.lower() + "ff")
        else:
            check(f"color {v} parses", a["out"] is not None, True)


def bootstrap_shadows():
    values = []
    for sheet in ("bootstrap.css", "bootstrap-theme.css"):
        values += declarations("box-shadow", os.path.join(BOOTSTRAP, sheet))
    values = sorted(set(v.replace("!important", "").strip() for v in values))
    answers, logs = run([f"shadow 2 {v}" for v in values])
    check("bootstrap shadow count", len(values) > 15, True)
    check("bootstrap shadow warnings", logs, [])
    for v, a in zip(values, answers):
        check(f"shadow {v}", a["error"], None)
        if v != "none":
            check(f"shadow {v} count", len(a["list"]), v.count("rgba") + v.count("#"))
    focus = "inset 0 1px 1px rgba(0,0,0,.075), 0 0 8px rgba(102, 175, 233, 0.6)"
    check("focus shadow in Bootstrap", focus.replace(",0,0,.075", ", 0, 0, .075") in values, True)
    answers, logs = run([f"shadow 1 {focus}", f"shadow 2 {focus}", "shadow 1 2px red 3px", "shadow 1 2px red 3px"])
    check("focus shadow", answers[0]["list"],
          [[0, 1, 1, 0, "0x00000013", True], [0, 0, 8, 0, "0x66afe999", False]])
    check("focus shadow at density 2", answers[1]["list"][1][:4], [0, 0, 16, 0])
    check("bad shadow error", answers[2]["error"], "the lengths must stand together")
    check("bad shadow warned once", logs, ['[WARN] boxShadow: the lengths must stand together: "2px red 3px"'])


def css_images_gradients():
    # Groups that the CSS Images specification gives as drawing the same gradient.
    groups = [
        ["linear-gradient(yellow, blue)", "linear-gradient(to bottom, yellow, blue)",
         "linear-gradient(180deg, yellow, blue)", "linear-gradient(to bottom, yellow 0%, blue 100%)"],
        ["linear-gradient(135deg, yellow, blue)", "linear-gradient(-225deg, yellow, blue)"],
        ["radial-gradient(yellow, green)", "radial-gradient(ellipse at center, yellow 0%, green 100%)",
         "radial-gradient(farthest-corner at 50% 50%, yellow, green)"],
    ]
    for group in groups:
        answers, _ = run([f"gradient 1 {g}" for g in group])
        first = answers[0]["layers"]
        check(f"{group[0]} parses", len(first), 1)
        for g, a in zip(group[1:], answers[1:]):
            check(f"{g} equals {group[0]}", a["layers"], first)
    answers, _ = run([
        "gradient 1 linear-gradient(yellow, blue)",
        "gradient 1 radial-gradient(circle, yellow, green)",
        "gradient 1 radial-gradient(red, yellow, green)",
        "gradient 2 radial-gradient(20px 30px at 20px 30px, red, yellow, green)",
        "gradient 1 radial-gradient(closest-side circle at 20px 30px, red, yellow, green)",
        # Stop positions in pixels are not read by this layer reader.
        "gradient 1 radial-gradient(farthest-side at left bottom, red, yellow 50px, green)",
        "gradient 1 linear-gradient(to left, #333, #333 50%, #eee 75%, #333 75%)",
    ])
    check("linear", answers[0]["layers"][0]["stops"], [["0xffff00ff", 0], ["0x0000ffff", 1]])
    check("linear angle", answers[0]["layers"][0]["angle"], 180)
    check("circle", answers[1]["layers"][0]["shape"], 1)
    check("three stops", answers[2]["layers"][0]["stops"][1], ["0xffff00ff", 0.5])
    ellipse = answers[3]["layers"][0]
    check("explicit ellipse", [ellipse["extent"], ellipse["size"], ellipse["center"]], [4, [40, 60], [0.5, 0.5]])
    check("closest-side circle", [answers[4]["layers"][0][k] for k in ("shape", "extent")], [1, 1])
    check("pixel stop refused", answers[5]["id"], 0)
    check("hard stops", answers[6]["layers"][0]["stops"],
          [["0x333333ff", 0], ["0x333333ff", 0.5], ["0xeeeeeeff", 0.75], ["0x333333ff", 0.75]])
    check("to left", answers[6]["layers"][0]["angle"], 270)


def protocol():
    answers, logs = run([
        "# a comment", "", "hash paddingLeft", "strtof 1.00000005960464478", "strtod 1e400", "g 4 1234567",
        "json 2.5", "vars 10 4 3 3 4 1 2 3 4 5 6 7 8", "calc calc(10vw + safe-left)", "eval calc(10vw + safe-left)",
        "length calc(100% - 2em)", "vw 2vmax", "color red\\0junk", "color \\x72ed", "intern a\\tb", "text 1",
        "radius 8px", "border 1px solid red", "origin 1 left", "transform 2 translateX(3px)",
        "shorthandf border 2", "shorthand width 1px", "prop m", "props", "keyword position absolute",
        "keyword display none", "nonsense", "g 4", "strtod -nan",
    ])
    cmds = [a["cmd"] for a in answers]
    check("commands", cmds, ["hash", "strtof", "strtod", "g", "json", "vars", "calc", "eval", "length", "vw",
                             "color", "color", "intern", "text", "radius", "border", "origin", "transform",
                             "shorthandf", "shorthand", "prop", "props", "keyword", "keyword", "?", "?",
                             "strtod"])
    a = {i: x for i, x in enumerate(answers)}
    check("hash", a[0]["out"], 2853456595)
    check("strtof", a[1]["value"], 1.0000001)
    check("inf", a[2]["value"], "inf")
    check("g", a[3]["out"], "1.235e+06")
    check("calc", a[6], {"cmd": "calc", "kind": "program", "ops": [[2, 1, 10], [2, 8, 1], [4, 0, 0]]})
    check("eval", a[7]["value"], 44)
    check("length", a[8], {"cmd": "length", "kind": "calc", "value": 80})
    check("vw", a[9], {"cmd": "vw", "ok": True, "value": 8, "vars": 16, "em": False})
    check("nul", a[10]["out"], "0xff0000ff")
    check("hex escape", a[11]["out"], "0xff0000ff")
    check("text", a[13]["out"], "a\tb")
    check("radius", a[14], {"cmd": "radius", "form": 1, "radii": [8, 8, 8, 8]})
    check("origin", a[16], {"cmd": "origin", "x": [0, 1], "y": [50, 1]})
    check("transform", a[17]["matrix"], [1, 0, 0, 0, 1, 0, 6, 0, 1])
    check("shorthandf", a[18]["out"], [["borderWidth", 2], ["borderColor", "transparent"]])
    check("not a shorthand", a[19]["out"], None)
    check("alias", a[20]["name"], "margin")
    check("props", [a[21]["count"], a[21]["aliases"]], [121, 18])
    check("position", a[22]["code"], 1)
    check("display", a[23]["code"], 1)
    check("nan", a[26]["value"], "nan")


for test in (named_colours, css_color4_examples, bootstrap_colours, bootstrap_shadows, css_images_gradients,
             protocol):
    try:
        test()
    except Exception as e:  # a crash of one group is its failure
        failures.append(f"{test.__name__}: {e!r}")
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
