#!/usr/bin/env python3
"""Checks that gl's source folders call each other one way, counted from the object files.

Usage: folder_order_test.py --doc docs/source-layout.md [--detail FROM TO] OBJECT...

A call is a symbol an object leaves undefined that an object of another folder defines strongly
(inline functions and templates are weak and do not count). The folders are ranked in ORDER; a
call from a lower folder to a higher one runs against the order and must be listed, as a pair,
in the table of exceptions of docs/source-layout.md (rows "| from → to | ... |"). The check fails when:
  - an object under core/ uses a symbol of any other folder (the core takes no exceptions);
  - a pair runs against the order without a row there;
  - a row names a pair that no longer runs against the order (the table stays true);
  - a file outside bind/ includes the script bridge or JavaScriptCore.
--detail FROM TO prints every call of that pair, demangled, and exits 0.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../cmake'))
import call_order  # noqa: E402

ORDER = ['core', 'assets', 'lighting', 'glue', 'world', 'model', 'view', 'frame', 'bind']
SCRIPT_HEADERS = re.compile(r'#\s*include\s*[<"](runtime/jsb\.h|JavaScriptCore/)')


def folder_of(obj):
    """The folder of an object and its name within gl; generated rows count as the binding layer."""
    path = obj.replace(os.sep, '/')
    stem = path[:-len('.cpp.o')] if path.endswith('.cpp.o') else path
    if '/src/' not in path:
        return 'bind', 'bind/' + os.path.basename(stem)
    rel = stem.split('/src/')[-1]
    return rel.split('/')[0], rel


def read_edges(objects):
    """(from folder, to folder) -> [(from object, to object, symbol)] across folders."""
    names = {}
    for obj in objects:
        folder, name = folder_of(obj)
        if folder not in ORDER:
            sys.exit(f'folder_order: {obj} is in no known folder ({", ".join(ORDER)})')
        names[obj] = name
    return call_order.read_calls(objects, lambda name: name.split('/')[0], names.get)


def listed_pairs(doc):
    pairs = set()
    with open(doc, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^\|\s*(\w+)\s*→\s*(\w+)\s*\|', line)
            if m and m.group(1) in ORDER and m.group(2) in ORDER:
                pairs.add((m.group(1), m.group(2)))
    return pairs


def script_includes(src_root):
    found = []
    for folder in ORDER:
        if folder == 'bind':
            continue
        base = os.path.join(src_root, folder)
        for root, _, files in os.walk(base):
            for fn in files:
                path = os.path.join(root, fn)
                with open(path, encoding='utf-8', errors='replace') as f:
                    if any(SCRIPT_HEADERS.search(line) for line in f):
                        found.append(os.path.relpath(path, src_root))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--doc', required=True)
    ap.add_argument('--sources', help="gl's src/ folder, for the include check")
    ap.add_argument('--detail', nargs=2, metavar=('FROM', 'TO'))
    ap.add_argument('objects', nargs='+')
    args = ap.parse_args()
    args.objects = [o for arg in args.objects for o in arg.split(';') if o]
    edges = read_edges(args.objects)
    if args.detail:
        for n, d, s in sorted(edges.get(tuple(args.detail), [])):
            print(f'{n} -> {d}: {call_order.demangle(s)}')
        return 0
    rank = {f: i for i, f in enumerate(ORDER)}
    listed = listed_pairs(args.doc)
    against = {pair for pair in edges if rank[pair[1]] > rank[pair[0]]}
    faults = []
    for pair in sorted(against, key=lambda p: (rank[p[0]], rank[p[1]])):
        if pair[0] == 'core' or pair not in listed:
            why = 'the core calls no other folder' if pair[0] == 'core' else 'not listed in docs/source-layout.md'
            faults.append(f'{pair[0]} -> {pair[1]} runs against the order ({why}):')
            faults += [f'  {n} -> {d}: {call_order.demangle(s)}' for n, d, s in sorted(edges[pair])]
    for pair in sorted(listed - against):
        faults.append(f'docs/source-layout.md lists {pair[0]} -> {pair[1]}, which no longer runs against the order')
    if args.sources:
        faults += [f'{p} includes the script bridge outside bind/' for p in script_includes(args.sources)]
    for pair in sorted(against, key=lambda p: (rank[p[0]], rank[p[1]])):
        print(f'{pair[0]:9} -> {pair[1]:9} {len(edges[pair]):3} call(s) against the order')
    if faults:
        print('\n'.join(faults))
        return 1
    print(f'folder order holds over {len(args.objects)} objects')
    return 0


if __name__ == '__main__':
    sys.exit(main())
