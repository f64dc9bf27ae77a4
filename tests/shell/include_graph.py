#!/usr/bin/env python3
"""The include graph of source folders, by unit, and the circles in it.

A unit is a header and its source files: X.h with X.cpp, and a source file without a
header of its own joins the unit of the first header of its folder that it includes
(dmHeadComponents.cpp joins dmHead). Unit X points at unit Y when any file of X
includes Y.h, so X.cpp including Y.h and Y.cpp including X.h is a circle too.

    include_graph.py SRC_ROOT FOLDER...      e.g. include_graph.py src shell Pattern

prints every unit with the units it includes, then every circle; exits 1 when there
is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.DOTALL)
    return re.sub(r"//[^\n]*", "", text)


def read_units(root, folders):
    """unit name ("shell/dmHead") -> set of included unit names of the same folders."""
    files = {}
    for folder in folders:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            stem, ext = os.path.splitext(name)
            if ext in (".h", ".cpp"):
                with open(os.path.join(root, folder, name), encoding="utf-8") as f:
                    files[f"{folder}/{name}"] = INCLUDE.findall(strip_comments(f.read()))
    headers = {path[:-2] for path in files if path.endswith(".h")}

    def unit_of(path):
        stem = os.path.splitext(path)[0]
        if stem in headers:
            return stem
        folder = path.split("/")[0]
        for inc in files[path]:
            if inc.endswith(".h") and inc[:-2] in headers and inc.startswith(folder + "/"):
                return inc[:-2]
        return stem

    graph = {}
    for path, includes in files.items():
        unit = unit_of(path)
        edges = graph.setdefault(unit, set())
        for inc in includes:
            target = inc[:-2] if inc.endswith(".h") else None
            if target in headers and target != unit:
                edges.add(target)
    return graph


def circles(graph):
    """Every elementary circle once, each starting at its smallest unit."""
    found = []

    def walk(start, node, path, on_path):
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                found.append(path[:])
            elif nxt > start and nxt not in on_path:
                on_path.add(nxt)
                path.append(nxt)
                walk(start, nxt, path, on_path)
                path.pop()
                on_path.discard(nxt)

    for start in sorted(graph):
        walk(start, start, [start], {start})
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    graph = read_units(argv[1], argv[2:])
    for unit in sorted(graph):
        print(f"{unit} -> {', '.join(sorted(graph[unit])) or '-'}")
    found = circles(graph)
    for circle in found:
        print("circle: " + " -> ".join(circle + [circle[0]]))
    if not found:
        print("no circle")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
