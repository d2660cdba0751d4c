#!/usr/bin/env python3
# Writes src/driver/StandardLibraryDeclarations.inc, the standard-library declaration text.
# Run from anywhere with `python3 tools/gen_stdlib_declarations.py` (Python 3, no
# dependencies) and commit the regenerated file; the build does not run this script.
#
# The order of the declarations is observable (overload candidate notes, and the n-th
# declaration names the n-th precompiled library function), so the functions below follow
# that order exactly; do not sort or regroup them.

import os
import sys

BASE_TYPES = ("float", "half", "fixed")


def vec(base, width):
    # A width of 1 is the scalar itself, never "float1".
    return base if width == 1 else "%s%d" % (base, width)


def mat(base, rows, cols):
    # Matrices keep their RxC suffix even with one row or column.
    return "%s%dx%d" % (base, rows, cols)


def param(type_name, name=None, out=False):
    text = type_name if name is None else "%s %s" % (type_name, name)
    return "out " + text if out else text


class Declarations:
    def __init__(self):
        self.entries = []  # (function name, result type, parameters)

    def add(self, result, name, *params):
        self.entries.append((name, result, list(params)))


def standard_order():
    # T outer, width 1 to 4 inner.
    for base in BASE_TYPES:
        for width in (1, 2, 3, 4):
            yield base, width


def scalars_first_order():
    # The three scalars, then every base type's widths 2 to 4.
    for base in BASE_TYPES:
        yield base, 1
    for base in BASE_TYPES:
        for width in (2, 3, 4):
            yield base, width


def unary(d, name, order=standard_order, param_name="a"):
    for base, n in order():
        d.add(vec(base, n), name, param(vec(base, n), param_name))


def elementwise(d, name, *param_names, order=standard_order):
    for base, n in order():
        t = vec(base, n)
        d.add(t, name, *[param(t, p) for p in param_names])


def boolean_reduction(d, name):
    for n in (1, 2, 3, 4):
        d.add("bool", name, param(vec("bool", n), "a"))


def classification(d, name):
    # The fixed overloads carry no parameter name.
    for base, n in standard_order():
        d.add(vec("bool", n), name,
              param(vec(base, n), None if base == "fixed" else "a"))


def build():
    d = Declarations()
    unary(d, "sqrt")
    boolean_reduction(d, "all")
    boolean_reduction(d, "any")
    unary(d, "acos", order=scalars_first_order, param_name="v")
    unary(d, "asin", order=scalars_first_order, param_name="v")
    elementwise(d, "atan2", "y", "x", order=scalars_first_order)
    unary(d, "atan")
    unary(d, "ceil")
    elementwise(d, "clamp", "x", "a", "b")
    for base, n in standard_order():
        d.add("void", "clip", param(vec(base, n), "a"))
    unary(d, "exp")
    unary(d, "cosh")
    for base in BASE_TYPES:
        t = vec(base, 3)
        d.add(t, "cross", param(t, "a"), param(t, "b"))
    unary(d, "degrees")
    for orders in ((1, 2), (3,), (4,)):
        for base in BASE_TYPES:
            for order in orders:
                d.add(base, "determinant", param(mat(base, order, order), "a"))
    for base, n in standard_order():
        t = vec(base, n)
        d.add(base, "distance", param(t, "a"), param(t, "b"))
    elementwise(d, "faceforward", "n", "i", "ng")
    elementwise(d, "fmod", "a", "b")
    for base, n in standard_order():
        t = vec(base, n)
        d.add(t, "modf", param(t, "a"), param(t, "b", out=True))
    unary(d, "fwidth")
    classification(d, "isfinite")
    classification(d, "isinf")
    classification(d, "isnan")
    elementwise(d, "ldexp", "a", "n")
    for base, n in standard_order():
        d.add(base, "length", param(vec(base, n), "a"))
    for base in BASE_TYPES:
        d.add(base, "lerp", param(base, "a"), param(base, "b"), param(base, "d"))
    for base in BASE_TYPES:
        for n in (2, 3, 4):
            t = vec(base, n)
            d.add(t, "lerp", param(t, "a"), param(t, "b"), param(t, "d"))
            d.add(t, "lerp", param(t, "a"), param(t, "b"), param(base, "d"))
    elementwise(d, "pow", "a", "b")
    for base in BASE_TYPES:
        d.add(vec(base, 4), "lit", param(base, "ndotl"), param(base, "ndoth"),
              param(base, "m"))
    unary(d, "log10")
    unary(d, "log")
    for base in BASE_TYPES:
        for rows in (4, 3, 2, 1):
            for cols in (4, 3, 2, 1):
                d.add(vec(base, rows), "mul", param(mat(base, rows, cols), "mtx"),
                      param(vec(base, cols), "v"))
    for base in BASE_TYPES:
        for cols in (4, 3, 2, 1):
            for rows in (4, 3, 2, 1):
                d.add(vec(base, cols), "mul", param(vec(base, rows), "v"),
                      param(mat(base, rows, cols), "mtx"))
    for base in BASE_TYPES:
        for rows in (1, 2, 3, 4):
            for inner in (1, 2, 3, 4):
                for cols in (1, 2, 3, 4):
                    d.add(mat(base, rows, cols), "mul", param(mat(base, rows, inner), "a"),
                          param(mat(base, inner, cols), "b"))
    unary(d, "radians")
    elementwise(d, "reflect", "i", "n")
    for base in BASE_TYPES:
        t = vec(base, 3)
        d.add(t, "refract", param(t, "i"), param(t, "n"), param(base, "eta"))
    unary(d, "round")
    unary(d, "saturate")
    unary(d, "sign")
    for base, n in standard_order():
        t = vec(base, n)
        d.add("void", "sincos", param(t, "a"), param(t, "s", out=True),
              param(t, "c", out=True))
    unary(d, "sinh")
    elementwise(d, "smoothstep", "a", "b", "x")
    elementwise(d, "step", "a", "b")
    unary(d, "tan")
    unary(d, "tanh")
    for rows in (4, 3, 2, 1):
        for cols in (4, 3, 2, 1):
            d.add(mat("float", cols, rows), "transpose", param(mat("float", rows, cols), "a"))
    unary(d, "trunc")
    return d.entries


def render(entries):
    lines = ["// Type definitions", "", "// Function declarations", ""]
    for name, result, params in entries:
        lines.append("%s %s(\t" % (result, name))
        lines.append("\t%s);" % ", ".join(params))
        lines.append("")
    return "".join(line + "\n" for line in lines)


def check(entries, text):
    if len(entries) != 786:
        sys.exit("expected 786 declarations, built %d" % len(entries))
    names = []
    for name, _, _ in entries:
        if name not in names:
            names.append(name)
    if len(names) != 45:
        sys.exit("expected 45 function names, built %d" % len(names))
    if any(ord(c) > 0x7E or (ord(c) < 0x20 and c not in "\t\n") for c in text):
        sys.exit("the text must be printable 7-bit ASCII, TAB and LF")


def c_literal_line(line):
    escaped = line.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")
    return '"%s\\n"' % escaped


def main():
    entries = build()
    text = render(entries)
    check(entries, text)
    body = "\n".join(c_literal_line(line) for line in text.split("\n")[:-1])
    out = ("// Generated by tools/gen_stdlib_declarations.py; edit the script, not this file.\n"
           "// The standard-library declaration text, %d characters, one literal per line.\n"
           "%s\n" % (len(text), body))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "src", "driver", "StandardLibraryDeclarations.inc")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(out)
    print("wrote %s: %d declarations, %d characters" % (path, len(entries), len(text)))


if __name__ == "__main__":
    main()
