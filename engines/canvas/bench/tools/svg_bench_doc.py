#!/usr/bin/env python3
"""Writes a 1 MB SVG document for the SVG benchmark: the Adwaita icons, each inside a translated
group, under one root that declares every namespace prefix they use (librsvg refuses undeclared
ones).  svg_bench_doc.py OUT [BYTES]"""
import glob
import re
import sys

ICONS = "/usr/share/icons/Adwaita/scalable"


def main():
    out = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 20
    namespaces = {"xmlns": "http://www.w3.org/2000/svg", "xmlns:xlink": "http://www.w3.org/1999/xlink"}
    groups = []
    size = 0
    files = sorted(glob.glob(ICONS + "/*/*.svg"))
    if not files:
        sys.exit("no Adwaita icons: scripts/install-deps installs adwaita-icon-theme")
    k = 0
    while size < target:
        path = files[k % len(files)]
        text = open(path, encoding="utf-8", errors="replace").read()
        root = re.search(r"<svg\b[^>]*>", text)
        end = text.rfind("</svg>")
        if not root or end < root.end():
            k += 1
            continue
        for prefix, uri in re.findall(r'\s(xmlns:[\w.-]+)\s*=\s*"([^"]*)"', root.group(0)):
            namespaces.setdefault(prefix, uri)
        inner = text[root.end():end]
        x, y = (k % 32) * 20, (k // 32) * 20
        group = '<g transform="translate(%d %d)">%s</g>\n' % (x, y, inner)
        groups.append(group)
        size += len(group.encode("utf-8"))
        k += 1
    head = "<svg %s width=\"640\" height=\"%d\">\n" % (
        " ".join('%s="%s"' % kv for kv in sorted(namespaces.items())), (k // 32 + 1) * 20)
    with open(out, "w", encoding="utf-8") as f:
        f.write(head + "".join(groups) + "</svg>\n")


if __name__ == "__main__":
    main()
