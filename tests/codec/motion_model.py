#!/usr/bin/env python3
"""Independent model of the motion section writer, written from its
description: cluster expansion of the motion records, clustering of equal
records, the column-by-column walk with its flag, level and vector
decisions, and the five raw chunks. The bit-array coder is the one of
entropy_model.py.

Usage: motion_model.py FIELDS
FIELDS holds one motion field per line:
    W8 H8 PSEUDO PREPARE then per record (row by row) the 13 numbers
    vx vy vx2 vy2 level second ref c16x c16y c32x c32y c64x c64y
With PREPARE 1 the clusters are expanded first. For each field the model
prints one line: the section's bytes in hex, or "overflow N" when N
sub-streams exceed a chunk.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from entropy_model import encode_bit_array  # noqa: E402

ZERO = 4096
FIELDS = ["vx", "vy", "vx2", "vy2", "level", "second", "ref",
          "c16x", "c16y", "c32x", "c32y", "c64x", "c64y"]


def default_neighbour():
    return {"vx": ZERO, "vy": ZERO, "vx2": ZERO, "vy2": ZERO,
            "level": 1, "second": 0, "ref": 0}


def predict(a, b):
    d = (a - ZERO) + (b - ZERO)
    if d >= 0:
        return ZERO + (d + 1) // 2
    return ZERO - (1 - d) // 2


def expand(recs, w8, h8):
    """Cluster expansion over the whole picture, raster order."""
    marked = [[False] * w8 for _ in range(h8)]
    for y in range(h8):
        for x in range(w8):
            r = recs[y][x]
            if marked[y][x] or r["level"] > 3:
                continue
            lv = r["level"]
            if lv > 0:
                key = {1: "c16", 2: "c32", 3: "c64"}[lv]
                r["vx"], r["vy"] = r[key + "x"], r[key + "y"]
            if r["second"] == 0:
                r["vx2"], r["vy2"] = r["vx"], r["vy"]
            if lv > 0:
                side = 1 << lv
                for yy in range(y, min(y + side, h8)):
                    for xx in range(x, min(x + side, w8)):
                        if (xx, yy) == (x, y):
                            continue
                        m = recs[yy][xx]
                        for f in ("vx", "vy", "vx2", "vy2", "second", "ref"):
                            m[f] = r[f]
                        m["level"] = 0
                        marked[yy][xx] = True
            marked[y][x] = True


def same(a, b, with_vx):
    keys = ["vy", "second", "ref", "vx2", "vy2"] + (["vx"] if with_vx else [])
    return all(a[k] == b[k] for k in keys)


def cluster(recs, w8, h8, with_vx):
    for side, inside_min, key, rule in ((2, 2, "c16", lambda lv: lv == 0),
                                        (4, 8, "c32", lambda lv: lv < 2),
                                        (8, 32, "c64", lambda lv: True)):
        level = {2: 1, 4: 2, 8: 3}[side]
        for y in range(0, h8, side):
            for x in range(0, w8, side):
                cells = [(xx, yy) for yy in range(y, min(y + side, h8))
                         for xx in range(x, min(x + side, w8))]
                first = recs[y][x]
                if len(cells) <= inside_min:
                    continue
                if not all(same(first, recs[yy][xx], with_vx) for xx, yy in cells):
                    continue
                if rule(first["level"]):
                    first["level"] = level
                    first[key + "x"], first[key + "y"] = first["vx"], first["vy"]


class Streams:
    """Decision lists of the five sub-streams (chunks 16..20)."""

    def __init__(self):
        self.signs, self.choices, self.horiz, self.vert, self.flags = [], [], [], [], []

    @staticmethod
    def put(lst, ctx, bit):
        lst.append((ctx & 0x3FF) | (0x8000 if bit else 0))


def code_magnitude(lst, cls, mag):
    m = mag + 1
    n = m.bit_length() - 1
    for k in range(n):
        Streams.put(lst, 16 * cls + k, 0)
    Streams.put(lst, 16 * cls + n, 1)
    for k in range(n):
        Streams.put(lst, 512 + k, (m >> k) & 1)


def code_difference(st, mag_list, cls, d):
    if d != 0:
        Streams.put(st.signs, cls, 1 if d < 0 else 0)
    code_magnitude(mag_list, cls, abs(d))


def code_vector(st, vx, vy, px, py):
    if abs(vx - ZERO) + abs(vy - ZERO) < abs(vx - px) + abs(vy - py) + 2:
        Streams.put(st.choices, 0, 1)
        px = py = ZERO
        cls = 1
    else:
        Streams.put(st.choices, 0, 0)
        cls = (4 if px < ZERO else 0) + (2 if py < ZERO else 0)
    code_difference(st, st.horiz, cls, vx - px)
    code_difference(st, st.vert, cls, vy - py)


def store_mv(recs, w8, h8, pseudo):
    if not pseudo:
        cluster(recs, w8, h8, True)
    st = Streams()
    visited = [[False] * w8 for _ in range(h8)]
    default = default_neighbour()
    last = [128, 128, 128]
    for x in range(w8):
        for y in range(h8):
            if visited[y][x]:
                continue
            r = recs[y][x]
            a = recs[y][x - 1] if x else (recs[y - 1][x] if y else default)
            b = recs[y - 1][x] if y else a
            sv_ctx = a["second"] + b["second"]
            rs_ctx = 8 + 4 * (a["ref"] + b["ref"])
            if not pseudo:
                Streams.put(st.flags, sv_ctx, r["second"])
                Streams.put(st.flags, rs_ctx, r["ref"])
            else:
                Streams.put(st.flags, rs_ctx, r["ref"])
                if not r["ref"]:
                    Streams.put(st.flags, sv_ctx, r["second"])
            base = (128 + 4 * (b["level"] + 16 * a["level"])) % 1024
            lv = r["level"]
            if lv == 1:
                Streams.put(st.flags, base, 0)
            else:
                Streams.put(st.flags, base, 1)
                Streams.put(st.flags, base + 1, 0 if lv == 0 else 1)
                if lv >= 2:
                    Streams.put(st.flags, base + 2, 0 if lv == 2 else 1)
            side = 1 << lv
            for yy in range(y, min(y + side, h8)):
                for xx in range(x, min(x + side, w8)):
                    visited[yy][xx] = True
            if not pseudo or not r["ref"]:
                pa = default if (pseudo and a["ref"]) else a
                pb = default if (pseudo and b["ref"]) else b
                code_vector(st, r["vx"], r["vy"], predict(pa["vx"], pb["vx"]), predict(pa["vy"], pb["vy"]))
                if r["second"]:
                    code_vector(st, r["vx2"], r["vy2"], predict(pa["vx2"], pb["vx2"]),
                                predict(pa["vy2"], pb["vy2"]))
            else:
                a_vals = [a["vy"], a["vx2"], a["vy2"]] if a["ref"] else list(last)
                b_vals = [b["vy"], b["vx2"], b["vy2"]] if b["ref"] else list(a_vals)
                if not a["ref"]:
                    a_vals = list(b_vals)
                code_difference(st, st.horiz, 7, r["vy"] - ((b_vals[0] + a_vals[0] + 1) >> 1))
                last[0] = r["vy"]
                if x % 2 == 0 and y % 2 == 0:
                    code_difference(st, st.vert, 7, r["vx2"] - ((b_vals[1] + a_vals[1] + 1) >> 1))
                    code_difference(st, st.vert, 7, r["vy2"] - ((b_vals[2] + a_vals[2] + 1) >> 1))
                    last[1], last[2] = r["vx2"], r["vy2"]
    out = bytearray()
    overflow = 0
    for lst in (st.signs, st.choices, st.horiz, st.vert, st.flags):
        data, _ = encode_bit_array(lst)
        data = bytearray(data)
        if len(data) > 65534:
            overflow += 1
            continue
        if len(data) % 2:
            data.append(0)
        word = 0x8000 | (len(data) // 2)
        out += bytes([word & 0xFF, word >> 8]) + data
    return bytes(out), overflow


def parse(line):
    nums = [int(t) for t in line.split()]
    w8, h8, pseudo, prepare = nums[:4]
    vals = nums[4:]
    recs = []
    for y in range(h8):
        row = []
        for x in range(w8):
            at = (y * w8 + x) * len(FIELDS)
            row.append(dict(zip(FIELDS, vals[at:at + len(FIELDS)])))
        recs.append(row)
    return w8, h8, pseudo, prepare, recs


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.strip():
                continue
            w8, h8, pseudo, prepare, recs = parse(line)
            if prepare:
                expand(recs, w8, h8)
            data, overflow = store_mv(recs, w8, h8, pseudo)
            print("overflow %d" % overflow if overflow else data.hex())


if __name__ == "__main__":
    main()
