#!/usr/bin/env python3
"""The product's own share of a callgrind profile.

    own.py RUN BASE UNITS [--apart NAME...] [--name WHAT] [--top N]

RUN and BASE are callgrind files of the same benchmark program, collected
only inside the product's entry points, over UNITS units of work and over
none (start-up and warm-up alone), taken with callers kept apart
(--separate-callers, deep enough to reach the entry point): callgrind counts
the calls along an edge even while it does not collect, so a function that
also runs outside the entry points (the render side's key sampling between
camera ticks) would otherwise have its calls counted twice. Prints, per unit
of the difference:

- the instructions in all;
- the product's own: every instruction of a function of its namespace or
  an export of it, and of any other function of the program (the standard
  library's templates, compiler helpers) that only the product calls;
- the calls the product made out of its own code, by kind: the simulator's
  system, Host and game functions, the C library, code with no name (the
  game's machine code), each with how often and what it cost inside.

Functions named with --apart (a part of the symbol) are counted on a line of
their own, apart from the own figure: work that runs on some units only,
such as a once-a-second check, whose average would blur the per-unit figure.
--top N adds the N functions with the most own instructions, for finding
what to cut (callgrind_annotate shows them line by line).
"""

import functools
import os
import re
import sys
from collections import defaultdict



class Profile:
    def __init__(self, path):
        self.total = 0
        self.self_cost = defaultdict(int)
        # (caller, callee) -> [calls, inclusive]
        self.edges = defaultdict(lambda: [0, 0])
        self.main_object = None
        self._read(path)

    def _read(self, path):
        names = {"ob": {}, "fl": {}, "fn": {}}

        def named(space, value):
            m = re.match(r"\((\d+)\)(?: (.*))?$", value)
            if not m:
                return value
            if m.group(2) is not None:
                names[space][m.group(1)] = m.group(2)
            return names[space].get(m.group(1), "?")

        ob = fl = fn = None
        cob = cfl = cfn = None
        pending_call = None
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                c = line[0]
                if c.isdigit() or c in "+-*":
                    parts = line.split()
                    cost = int(parts[1]) if len(parts) > 1 else 0
                    if pending_call is not None:
                        key = (fn, (cob or ob, cfl or fl, cfn))
                        self.edges[key][0] += pending_call
                        self.edges[key][1] += cost
                        pending_call = None
                        cob = cfl = cfn = None
                    elif fn is not None:
                        self.self_cost[fn] += cost
                    continue
                key, _, value = line.partition("=")
                if key == "ob":
                    ob = named("ob", value)
                elif key == "fl":
                    fl = named("fl", value)
                elif key in ("fi", "fe"):
                    named("fl", value)
                elif key == "fn":
                    fn = (ob, fl, named("fn", value))
                elif key == "cob":
                    cob = named("ob", value)
                elif key in ("cfl", "cfi"):
                    cfl = named("fl", value)
                elif key == "cfn":
                    cfn = named("fn", value)
                elif key == "calls":
                    pending_call = int(value.split()[0])
                elif line.startswith(("summary:", "totals:")) and not self.total:
                    self.total = int(line.split(":")[1].split()[0])
                elif line.startswith("cmd:"):
                    # The program as it was started (perhaps relative to
                    # here); objects are named by their absolute paths.
                    self.main_object = os.path.realpath(line.split()[1])


def bare(name):
    """The symbol without its return type and its parameter list (and
    without the callers callgrind names after it with --separate-callers)."""
    name = name.split("'")[0]
    depth = 0
    for i, ch in enumerate(name):
        if ch in "<(":
            if ch == "(" and depth == 0 and not name.startswith("(anonymous", i):
                name = name[:i]
                break
            depth += 1 if ch == "<" else 0
        elif ch == ">":
            depth -= 1
    m = re.search(r"(?:^|\s)((?:orvix|std|__gnu_cxx)::.*)$", name)
    return m.group(1) if m else name


@functools.lru_cache(maxsize=None)
def real(path):
    return os.path.realpath(path)


def is_outside(fn, main_object):
    """The simulator (standing for the system, the Host and the game), the
    benchmark driver, other objects (the C library) and code with no name
    (the game's machine code, jump stubs in images)."""
    ob, _, name = fn
    name = bare(name)
    if ob is None or real(ob) != main_object:
        return True
    if name.startswith("orvix::sim::") or re.match(r"^0x[0-9a-f]+$", name):
        return True
    return name == "main" or name.startswith("main::")


def is_product(fn):
    name = bare(fn[2])
    return name.startswith("orvix::") or name.startswith("orvix_")


def product_functions(p):
    """The product's functions: those of its namespace and its exports, and
    the program's other functions (the standard library's templates,
    compiler helpers) that only product functions call."""
    callers = defaultdict(set)
    for (caller, callee) in p.edges:
        callers[callee].add(caller)
    functions = set(p.self_cost) | set(callers)
    own = {f for f in functions if is_product(f) and not is_outside(f, p.main_object)}
    candidates = {f for f in functions if f not in own and not is_outside(f, p.main_object)}
    changed = True
    while changed:
        changed = False
        for f in list(candidates):
            if callers[f] and callers[f] <= own:
                own.add(f)
                candidates.discard(f)
                changed = True
    return own


def kind(fn, p):
    name = bare(fn[2])
    if re.match(r"^0x[0-9a-f]+$", name):
        # A jump stub in an image (an export, an import cell's target):
        # named after where it leads.
        targets = {callee for (caller, callee) in p.edges if caller == fn}
        if len(targets) == 1:
            name = bare(targets.pop()[2])
        else:
            return "game machine code"
    name = name.replace("(anonymous namespace)::", "")
    name = re.sub(r"^orvix::sim::", "", name)
    if name.startswith("entry<"):
        return "game command " + name
    return name


def figures(p, apart):
    own_fns = product_functions(p)
    own = sum(c for f, c in p.self_cost.items() if f in own_fns)
    calls = defaultdict(lambda: [0, 0])
    for (caller, callee), (n, inclusive) in p.edges.items():
        if caller in own_fns and callee not in own_fns:
            k = kind(callee, p)
            calls[k][0] += n
            calls[k][1] += inclusive
    apart_cost = defaultdict(int)
    for (caller, callee), (n, inclusive) in p.edges.items():
        for name in apart:
            if name in bare(callee[2]) and name not in bare(caller[2]):
                apart_cost[name] += inclusive
    return p.total, own, calls, apart_cost


def own_by_function(p):
    own_fns = product_functions(p)
    by = defaultdict(int)
    for f, c in p.self_cost.items():
        if f in own_fns:
            by[bare(f[2])] += c
    return by


def main(argv):
    args = argv[1:]
    apart, label = [], None
    while "--apart" in args:
        i = args.index("--apart")
        apart.append(args[i + 1])
        del args[i:i + 2]
    top = 0
    if "--top" in args:
        i = args.index("--top")
        top = int(args[i + 1])
        del args[i:i + 2]
    if "--name" in args:
        i = args.index("--name")
        label = args[i + 1]
        del args[i:i + 2]
    run, base, units = Profile(args[0]), Profile(args[1]), int(args[2])
    total, own, calls, apart_run = figures(run, apart)
    total0, own0, calls0, apart_base = figures(base, apart)
    per = lambda a, b: (a - b) / units
    apart_figures = {n: per(apart_run[n], apart_base[n]) for n in apart}
    own_unit = per(own, own0) - sum(apart_figures.values())
    print(f"{label or 'per unit'}: {per(total, total0):,.0f} instructions in all, "
          f"{own_unit:,.0f} own")
    for n, v in apart_figures.items():
        print(f"  apart from it, in {n} (averaged over the units): {v:,.0f}")
    rows = []
    for k in sorted(set(calls) | set(calls0)):
        n = per(calls[k][0], calls0[k][0])
        cost = per(calls[k][1], calls0[k][1])
        if abs(n) >= 0.0005:
            rows.append((cost, k, n))
    if rows:
        print("  calls out of the product per unit (how many, instructions inside):")
        for cost, k, n in sorted(rows, reverse=True):
            print(f"    {n:10.3f}  {cost:10,.0f}  {k}")
    if top:
        a, b = own_by_function(run), own_by_function(base)
        rows = sorted(((per(a[k], b.get(k, 0)), k) for k in a), reverse=True)[:top]
        print("  the product's own instructions per unit, by function:")
        for cost, k in rows:
            print(f"    {cost:10,.0f}  {k}")


if __name__ == "__main__":
    main(sys.argv)
