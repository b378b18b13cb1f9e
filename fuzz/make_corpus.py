#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (fuzz/corpus/): the edge cases in the
input layout fuzz_sketch.cpp reads. Run from anywhere. Inputs that once
found a fault are kept beside them as found_* files."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SPECIALS = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 0.5, -0.5, 0.999999, 1, -1,
            2, 3, 3.5, 12, 49.5, 50, 99.999, 100, 101, 255, 256, 1e9, 2147483647.0,
            2147483648.0, -2147483648.0, -2147483649.0, 4294967296.0, 9007199254740992.0,
            1e300, -1e300, 1.7976931348623157e308, 4.9e-324, 1e-300, 16777215, 16777216,
            -16777216, 64, 65, -4]


def count(n):
    return bytes([n - 15]) if n in (15, 16) else bytes([0x80 + (n - 2) % 18])


def size(n):  # -4..64
    return bytes([0, 0, n + 4 if n <= 11 else 0x80 + (n + 4 - 59) % 69])


def num(x):  # a number argument
    if isinstance(x, int) and -128 <= x <= 127:
        return bytes([0, 0, x & 0xFF])
    if x in SPECIALS or (isinstance(x, float) and math.isnan(x)):
        idx = 0 if (isinstance(x, float) and math.isnan(x)) else SPECIALS.index(x)
        return bytes([0, 1, idx])
    return bytes([0, 3, 0]) + struct.pack("<d", float(x))


NIL, TABLE = bytes([7]), bytes([9])
def string(i): return bytes([6, i])          # "", "abc", "0x10", "1e400", ...
def numstr(arg): return bytes([5, 1]) + arg[1:]  # a number as text
def boolean(b): return bytes([8, 1 if b else 0])

# Image kinds: 0 light, 1 full exact, 2 full + guard, 3 undersized, 4 null, 5 other.
DEFAULT = [num(12), num(30), num(70), num(20), num(1), num(0xFFFFFF), num(1), num(50),
           num(50), num(20), num(10), num(1), boolean(True), NIL]


def case(n, kind, w, h, over=None, detail=0, pixels=b""):
    args = list(DEFAULT)
    for pos, v in (over or {}).items():  # pos: argument number 4..17
        args[pos - 4] = v
    return count(n) + bytes([kind, detail]) + w + h + b"".join(args) + pixels


CASES = {
    "one_pixel": case(16, 0, size(1), size(1)),
    "zero_width": case(16, 1, size(0), size(37)),
    "zero_height_light": case(16, 0, size(64), size(0)),
    "negative_width": case(16, 0, size(-4), size(8)),
    "negative_both": case(16, 2, size(-1), size(-1)),
    "full_64x64": case(16, 2, size(64), size(64), pixels=bytes(range(256))),
    "dot_bigger_than_image": case(16, 0, size(5), size(5), {4: num(1e9)}),
    "dot_huge_double": case(16, 1, size(9), size(3), {4: num(1.7976931348623157e308)}),
    "nan_spacing": case(16, 0, size(17), size(11), {6: num(math.nan)}),
    "inf_jitter": case(16, 0, size(10), size(10), {5: num(math.inf)}),
    "huge_jitter": case(16, 2, size(12), size(7), {5: num(1e300)}),
    "shading_extremes": case(16, 0, size(20), size(20),
                             {10: num(1), 11: num(math.inf), 12: num(1e300), 13: num(math.inf),
                              14: num(1e300)}),
    "fifteen_nan_seed": case(15, 0, size(8), size(6), {15: num(math.nan)}),
    "seed_limits": case(16, 0, size(8), size(6), {15: num(-2147483649.0)}),
    "transparent_negative_back": case(16, 0, size(9), size(9),
                                      {8: num(0), 9: num(-16777216), 7: num(2147483648.0)}),
    "wrong_types": case(16, 2, numstr(size(8)), size(5),
                        {4: TABLE, 5: string(1), 6: NIL, 7: string(2), 8: boolean(True),
                         9: string(3), 16: TABLE}),
    "undersized_full": case(16, 3, size(8), size(8), detail=200),
    "null_light": case(16, 4, size(4), size(4)),
    "table_as_image": case(16, 5, size(4), size(4), detail=4),
    "string_as_image_empty": case(16, 5, size(0), size(4), detail=2),
    "huge_width": case(16, 0, num(2147483648.0), size(1), {4: num(1e6)}),
    "fractional_sizes": case(16, 1, bytes([0, 2, 7, 9]), bytes([0, 2, 5, 15]), {4: num(3.5)}),
    "seventeen_args": case(17, 0, size(6), size(6), {17: string(1)}),
    "no_args": case(0, 0, size(0), size(0)),
    "three_args": case(3, 0, size(5), size(5)),
}

out = os.path.join(HERE, "corpus")
os.makedirs(out, exist_ok=True)
for name, data in CASES.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print(f"{len(CASES)} seeds in {out}")
