#!/usr/bin/env python3
"""Call graph of object files and its cycles.

Reads the defined and undefined symbols of each object file with `nm` and
draws an edge A -> B when A uses a symbol that B defines strongly. Symbols
that several objects define weakly (inline functions, templates, vtables of
header classes) are header noise and give no edge. Prints the objects of the
largest strongly connected component, its edges with the symbols they carry,
and the symbols whose removal breaks it up (found greedily, so a small set,
not always the smallest one).

    scripts/objcycles.py build/fiscore/CMakeFiles/fiscore_driver_objects.dir \
        build/fiscore/CMakeFiles/fiscore_core.dir
    scripts/objcycles.py --lower fn_linux,heatprint DIR ...  # what those take from the rest
    scripts/objcycles.py --max-scc 1 DIR ...   # fails when a cycle is left
"""
import argparse
import os
import subprocess
import sys
from collections import defaultdict

STRONG = set("TDBRGSC")  # strong definitions; W and V are weak


def object_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                files += [os.path.join(root, n) for n in names if n.endswith(".o")]
        else:
            files.append(path)
    return sorted(files)


def module_name(path):
    name = os.path.basename(path)
    for suffix in (".o", ".cpp", ".cc", ".c"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return name


def read_symbols(path):
    """(defined strongly, undefined) mangled names of one object."""
    out = subprocess.run(["nm", "-P", path], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        sym, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(sym)
        elif kind in STRONG:
            defined.add(sym)
    return defined, undefined


def demangle(symbols):
    if not symbols:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(symbols), check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return dict(zip(symbols, out))


def build_graph(files):
    """edges[a][b] = set of symbols a takes from b."""
    owner, uses = {}, {}
    for path in files:
        mod = module_name(path)
        defined, undefined = read_symbols(path)
        uses[mod] = undefined
        for sym in defined:
            owner[sym] = mod
    edges = {mod: defaultdict(set) for mod in uses}
    for mod, undefined in uses.items():
        for sym in undefined:
            dst = owner.get(sym)
            if dst is not None and dst != mod:
                edges[mod][dst].add(sym)
    return edges


def components(nodes, edges):
    """Strongly connected components (Tarjan, iterative)."""
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(edges.get(start, ())))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(edges.get(nxt, ()))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                result.append(sorted(comp))
    return result


def largest(nodes, edges):
    comps = components(nodes, edges)
    return max(comps, key=len) if comps else []


def without(edges, removed):
    return {a: {b: s - removed for b, s in dst.items() if s - removed} for a, dst in edges.items()}


def breaking_symbols(nodes, edges, limit, steps_max):
    """Greedy: drop the symbol that most shrinks the largest component (then
    the one that takes the most edges out of it) until it is no bigger than
    limit."""
    removed = set()
    steps = []
    current = edges
    scc = largest(nodes, current)
    while len(scc) > limit and len(steps) < steps_max:
        inside = set(scc)
        candidates = defaultdict(int)
        for a in scc:
            for b, syms in current[a].items():
                if b in inside:
                    for sym in syms:
                        candidates[sym] += 1
        best = None
        for sym, count in candidates.items():
            trial = without(current, {sym})
            size = len(largest(nodes, trial))
            key = (size, -count, sym)
            if best is None or key < best[0]:
                best = (key, sym, trial)
        if best is None:
            break
        (size, _, _), sym, current = best
        removed.add(sym)
        steps.append((sym, size))
        scc = largest(nodes, current)
    return steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+", help="object files or directories of them")
    parser.add_argument("--max-scc", type=int, default=None,
                        help="fail when the largest cycle has more objects than this")
    parser.add_argument("--break-to", type=int, default=1,
                        help="greedy symbol search stops at this component size")
    parser.add_argument("--steps", type=int, default=12, help="at most this many symbols in the greedy search")
    parser.add_argument("--edges", action="store_true", help="print every edge inside the cycle")
    parser.add_argument("--lower", default="",
                        help="comma-separated modules of the lower layer: lists what they take from the others")
    args = parser.parse_args()

    files = object_files(args.paths)
    if not files:
        sys.exit("no object files found")
    edges = build_graph(files)
    nodes = sorted(edges)
    scc = largest(nodes, edges)
    names = demangle(sorted({s for dst in edges.values() for syms in dst.values() for s in syms}))

    print(f"objects: {len(nodes)}")
    print(f"largest cycle: {len(scc) if len(scc) > 1 else 0} objects")
    if len(scc) > 1:
        print("  " + " ".join(scc))
        inside = set(scc)
        if args.edges:
            print("edges inside the cycle:")
            for a in scc:
                for b in sorted(edges[a]):
                    if b in inside:
                        syms = ", ".join(sorted(names[s] for s in edges[a][b]))
                        print(f"  {a} -> {b}: {syms}")
        print("symbols that break it (largest cycle left after each):")
        for sym, size in breaking_symbols(nodes, edges, args.break_to, args.steps):
            users = sorted(a for a in nodes for b, syms in edges[a].items() if sym in syms)
            print(f"  {names[sym]}  -> {size if size > 1 else 0}   (used by {', '.join(users)})")
    lower = {m for m in args.lower.split(",") if m}
    if lower:
        unknown = lower - set(nodes)
        if unknown:
            sys.exit("not among the objects: " + ", ".join(sorted(unknown)))
        up = [(a, b) for a in sorted(lower) for b in sorted(edges[a]) if b not in lower]
        print(f"calls up from the lower layer: {len(up)} edges, "
              f"{len({s for a, b in up for s in edges[a][b]})} symbols")
        for a, b in up:
            print(f"  {a} -> {b}: {', '.join(sorted(names[s] for s in edges[a][b]))}")
    if args.max_scc is not None and len(scc) > max(args.max_scc, 1):
        sys.exit(f"largest cycle has {len(scc)} objects, more than {args.max_scc}")


if __name__ == "__main__":
    main()
