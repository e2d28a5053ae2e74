#!/usr/bin/env python3
"""The framework's areas call only down the layers they name.

Each area is a static library (technic_<area>) that names the areas it uses
in its CMakeLists.txt. The unit tests of an area link it alone, so a call
into another area fails to link there -- but only in an object those tests
pull in. This check reads every object of every area: each symbol an area
leaves undefined must be defined by the area itself, by an area it names
(directly or through the ones those name), or by nothing of the framework
(the C and C++ libraries, TinyXML).

    layers_test.py --nm NM AREA=ARCHIVE:USED,USED ...

Fails, naming the object, the symbol and the area that defines it, for each
call that runs the wrong way; fails too when an archive is missing or holds
no object.
"""
import argparse
import subprocess
import sys


def symbols(nm, archive):
    """(defined, {object: undefined}) of a static library, by nm -A."""
    out = subprocess.run([nm, "-A", "-C", "--no-sort", archive],
                         check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), {}
    for line in out.splitlines():
        # archive:object: [value] type name (a name may hold blanks)
        _, obj, rest = line.split(":", 2)
        parts = rest.split(None, 1)
        if len(parts) == 2 and parts[0] in ("U", "w"):
            undefined.setdefault(obj, set()).add(parts[1])
            continue
        parts = rest.split(None, 2)
        # Strong global definitions only: an inline function or a template
        # is defined (weak) in every object that uses it, whichever area
        # declares it.
        if len(parts) == 3 and parts[1].isupper() and parts[1] not in ("U", "W", "V"):
            defined.add(parts[2])
    return defined, undefined


def reachable(area, uses):
    seen, todo = set(), [area]
    while todo:
        a = todo.pop()
        if a not in seen:
            seen.add(a)
            todo.extend(uses.get(a, []))
    return seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("areas", nargs="+", help="AREA=ARCHIVE:USED,USED")
    args = parser.parse_args()

    archives, uses = {}, {}
    for declared in args.areas:
        area, rest = declared.split("=", 1)
        archive, used = rest.rsplit(":", 1)
        archives[area] = archive
        uses[area] = [u for u in used.split(",") if u]

    defined_by, undefined = {}, {}
    for area, archive in archives.items():
        defined, undef = symbols(args.nm, archive)
        if not defined:
            print(f"{area}: {archive} defines nothing")
            return 1
        for name in defined:
            defined_by.setdefault(name, set()).add(area)
        undefined[area] = undef

    faults = 0
    for area, objects in sorted(undefined.items()):
        allowed = reachable(area, uses)
        for obj, names in sorted(objects.items()):
            for name in sorted(names):
                owners = defined_by.get(name, set())
                if owners and not owners & allowed:
                    print(f"{area}/{obj}: calls {name}, defined in {', '.join(sorted(owners))},"
                          f" which {area} does not use")
                    faults += 1
    if faults:
        return 1
    print(f"{len(archives)} areas, every call runs down the layers they name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
