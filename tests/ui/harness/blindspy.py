#!/usr/bin/python3
# What a screen reader gets from the program, read over AT-SPI (python3-pyatspi, Debian's own python).
#   blindspy.py dump FILE          every object of the program's tree: depth, role, name, description and
#                                  states, one line each, into FILE
import sys

import pyatspi


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and (app.name or "").lower().startswith("quenlet"):
            return app
    return None


def walk(node, depth=0, seen=None):
    if seen is None:
        seen = set()
    if node is None or depth > 200:
        return
    try:
        key = hash(node)
    except Exception:
        key = id(node)
    if key in seen:
        return
    seen.add(key)
    yield depth, node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, seen)


def states(node):
    try:
        return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
    except Exception:
        return []


def main():
    if len(sys.argv) < 3:
        print("usage: blindspy.py dump FILE", file=sys.stderr)
        return 2
    what, arg = sys.argv[1], sys.argv[2]
    if what == "dump":
        app = program()
        if app is None:
            print("no Quenlet on the accessibility bus", file=sys.stderr)
            return 1
        lines = 0
        with open(arg, "w", encoding="utf-8") as out:
            for depth, node in walk(app):
                try:
                    role = node.getRoleName()
                except Exception:
                    role = "?"
                out.write("%s%s | %s | %s | %s\n" % ("  " * depth, role, node.name or "", node.description or "",
                                                     ",".join(states(node))))
                lines += 1
        print(lines)
        return 0 if lines > 1 else 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
