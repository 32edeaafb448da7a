#!/usr/bin/env python3
"""Checks, from a module's object files, that its parts call each other one way.

Usage: call_order.py [--group NAME=stem,stem...]... [--detail FROM TO] OBJECT...

A call is a symbol an object leaves undefined that another object of the module defines strongly
(inline functions and templates are weak and do not count). Each object belongs to the group that
lists its file name (without extension; a group may be given in several pieces); an object in no
group is a group of its own. The groups given, in the order first given, rank lowest first: a call from a group to a later one fails. Calls
between groups must also form no loop, so the unlisted objects call one way too.
--detail FROM TO prints the calls from one group to another, demangled, and exits 0.
"""
import argparse
import collections
import os
import subprocess
import sys


def stem_of(obj):
    name = os.path.basename(obj)
    for ext in ('.cpp.o', '.c.o', '.o'):
        if name.endswith(ext):
            return name[:-len(ext)]
    return name


def read_calls(objects, group_of, name_of=stem_of):
    """(from group, to group) -> [(from object, to object, symbol)] across groups; objects are
    named by name_of(path) (None skips the object) and grouped by group_of(name)."""
    defs, uses = {}, collections.defaultdict(set)
    # One nm for every object ("file: symbol type [value size]"): starting nm per file is slow.
    out = subprocess.run(['nm', '-P', '-A', *objects], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        obj, _, rest = line.partition(': ')
        f = rest.split()
        name = name_of(obj)
        if name is None or len(f) < 2:
            continue
        if f[1] in 'TDBR':
            defs.setdefault(f[0], name)
        elif f[1] == 'U':
            uses[name].add(f[0])
    calls = collections.defaultdict(list)
    for src, syms in uses.items():
        for sym in syms:
            dst = defs.get(sym)
            if dst and group_of(dst) != group_of(src):
                calls[(group_of(src), group_of(dst))].append((src, dst, sym))
    return calls


def find_loop(calls):
    """One loop between groups as a list of groups, or None."""
    succ = collections.defaultdict(set)
    for a, b in calls:
        succ[a].add(b)
    state, path = {}, []

    def visit(n):
        state[n] = 1
        path.append(n)
        for m in sorted(succ[n]):
            if state.get(m) == 1:
                return path[path.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        state[n] = 2
        path.pop()
        return None

    for n in sorted(succ):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def demangle(sym):
    return subprocess.run(['c++filt', sym], capture_output=True, text=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--group', action='append', default=[], metavar='NAME=stem,...')
    ap.add_argument('--detail', nargs=2, metavar=('FROM', 'TO'))
    ap.add_argument('objects', nargs='+')
    args = ap.parse_args()
    objects = [o for arg in args.objects for o in arg.split(';') if o]
    order, member = [], {}
    for spec in args.group:
        name, _, stems = spec.partition('=')
        if name not in order:
            order.append(name)
        for s in filter(None, stems.split(',')):
            if s in member:
                sys.exit(f'call_order: {s} is in both {member[s]} and {name}')
            member[s] = name
    present = {stem_of(o) for o in objects}
    faults = [f'{s} is listed in {g} but no object is named so' for s, g in sorted(member.items())
              if s not in present]
    group_of = lambda stem: member.get(stem, stem)
    calls = read_calls(objects, group_of)
    if args.detail:
        for src, dst, sym in sorted(calls.get(tuple(args.detail), [])):
            print(f'{src} -> {dst}: {demangle(sym)}')
        return 0
    rank = {g: i for i, g in enumerate(order)}
    for (a, b), found in sorted(calls.items()):
        if a in rank and b in rank and rank[b] > rank[a]:
            faults.append(f'{a} -> {b} runs against the order ({" < ".join(order)}):')
            faults += [f'  {src} -> {dst}: {demangle(sym)}' for src, dst, sym in sorted(found)]
    loop = find_loop(calls)
    if loop:
        faults.append('loop: ' + ' -> '.join(loop))
        for a, b in zip(loop, loop[1:]):
            faults += [f'  {src} -> {dst}: {demangle(sym)}' for src, dst, sym in sorted(calls[(a, b)])]
    if faults:
        print('\n'.join(faults))
        return 1
    print(f'{len(objects)} objects call one way')
    return 0


if __name__ == '__main__':
    sys.exit(main())
