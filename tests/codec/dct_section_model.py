#!/usr/bin/env python3
"""Independent model of the DCT section writer, written from its
description: the coefficient decisions of every kept block, the DC
prediction and DC decisions, the macroblock side information and the chunk
packing of intra and predicted frames. It uses the coders of
entropy_model.py and writes the golden table the C++ tests compare with:
random small frames (their block records, level blocks, use map and motion
marks) and the bytes of the DCT chunks that follow chunk 1.

Usage: dct_section_model.py [OUTPUT]   (default: dct_section_golden.txt beside it)
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import entropy_model as em  # noqa: E402


def zigzag_scan():
    """Raster position of each scan position: the standard 8x8 zigzag."""
    order = []
    for s in range(15):
        cells = [(y, s - y) for y in range(8) if 0 <= s - y < 8]
        if s % 2 == 0:
            cells.reverse()  # even diagonals run upward (row falls)
        order += [y * 8 + x for (y, x) in cells]
    return order


SCAN = zigzag_scan()


class Frame:
    def __init__(self, width, height, color, ftype, pseudo):
        self.width, self.height, self.color, self.ftype, self.pseudo = width, height, color, ftype, pseudo
        self.w8, self.h8 = width // 8, height // 8
        if color == 1:
            self.cw, self.ch = self.w8 // 2, self.h8
        else:
            self.cw, self.ch = self.w8 // 2, self.h8 // 2
        nl = self.w8 * self.h8
        nc = self.cw * self.ch
        self.planes = [(0, self.w8, self.h8), (nl, self.cw, self.ch), (nl + nc, self.cw, self.ch)]
        self.count = nl + 2 * nc
        # Per record: coded, kept, level, intra, frame_dct, scaled, dc_value.
        self.rec = [dict(coded=0, kept=0, level=0, intra=0, fdct=1, scaled=0, dc=0) for _ in range(self.count)]
        self.levels = [[0] * 64 for _ in range(self.count)]  # raster, AC sign-magnitude
        self.ref_select = [0] * nl
        self.use = [0] * 64  # scan order, OR of the level blocks


def walk(plane, perrow, rows):
    if plane == 0:
        for r in range(0, rows, 2):
            for c in range(perrow):
                yield r, c
                if r + 1 < rows:
                    yield r + 1, c
    else:
        for r in range(rows):
            for c in range(perrow):
                yield r, c


def ac_decisions(a, n, lv, use):
    out = []

    def d(ctx, bit):
        out.append(((ctx % 1024), bit))

    end = 3 if n < 37 else 2
    last, run = 1, 0
    for i in range(1, n):
        u = use[i] & 0x7FFF
        if u == 0:
            continue
        v = lv[SCAN[i]]
        m = v & 0x7FFF
        if m == 0:
            run += 1
            if i == n - 1:
                d(a + 128 + last, 1)
            continue
        d(a + 128 + last, 0)
        for j in range(run):
            d((2 * (last + j)) % 1024 + (1 if j < end else 0), 0)
        if i != n - 1:
            d((2 * (last + run)) % 1024 + (1 if run < end else 0), 1)
        if u != 1:
            k_top = m.bit_length() - 1
            for k in range(k_top):
                d(256 + 8 * i + k, 0)
                d(1000 + k, (m >> k) & 1)
            d(256 + 8 * i + k_top, 1)
        d(1023, 1 if v & 0x8000 else 0)
        last, run = i + 1, 0
    return out, last


def encode_values(decisions):
    return [(b << 15) | c for (c, b) in decisions]


def sign_trunc(s, shift):
    m = (abs(s) >> shift) * 4
    return -m if s < 0 else m


def predict_dc(f, idx, c, r, perrow):
    rec = f.rec
    if f.ftype == 1:
        left = rec[idx - 1]["dc"] if c > 0 else 0
        up = rec[idx - perrow]["dc"] if r > 0 else left
        if c == 0:
            left = up
        return sign_trunc(left + up, 3)
    me = rec[idx]
    left, dl, fl = 0, c + 1, False
    for k in range(1, c + 1):
        o = rec[idx - k]
        if o["coded"] and o["intra"] == me["intra"]:
            left, dl, fl = o["dc"], k, True
            break
    up, du, fu = 0, r + 1, False
    for k in range(1, r + 1):
        o = rec[idx - k * perrow]
        if o["coded"] and o["intra"] == me["intra"]:
            up, du, fu = o["dc"], k, True
            break
    if not fu:
        up = left
    if not fl:
        left = up
    if du + 2 < dl:
        s = 3 * up + left
    elif dl + 2 < du:
        s = 3 * left + up
    else:
        s = 2 * (left + up)
    return sign_trunc(s, 4)


def dc_decisions(dc, pred, intra):
    out = []
    d = dc - pred
    if abs(d) > 2 * abs(dc) + 1:
        out.append((1023, 1))
        v, cls = dc, 1
    else:
        out.append((1023, 0))
        v, cls = d, (2 if pred < 0 else 0)
    g = 4 * (1 if intra else 0) + cls
    m = abs(v) + 1
    top = m.bit_length() - 1
    out += [(16 * g + k, 0) for k in range(top)] + [(16 * g + top, 1)]
    out += [(512 + k, (m >> k) & 1) for k in range(top)]
    if v != 0:
        out.append((1022 - g, 1 if v < 0 else 0))
    return out


class Bits:
    """LSB-first bit fields."""

    def __init__(self):
        self.bits = []

    def put(self, value, k):
        self.bits += [(value >> i) & 1 for i in range(k)]

    def data(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            out[i // 8] |= b << (i % 8)
        return bytes(out)


def raw_chunk(data):
    if len(data) % 2:
        data = data + b"\0"
    code = len(data) // 2
    return bytes([code & 0xFF, (code >> 8) | 0x80]) + data


def dct_chunks(f):
    n = 0
    for i in range(64):
        if f.use[i]:
            n = i + 1
    assert n > 0
    # Coefficients, per plane.
    planes_ac = []
    for p, (first, perrow, rows) in enumerate(f.planes):
        dec = []
        for r, c in walk(p, perrow, rows):
            idx = first + r * perrow + c
            rec = f.rec[idx]
            if not rec["kept"]:
                continue
            if rec["scaled"] and (r % 2 or c % 2):
                continue
            lv = f.levels[idx]
            a = rec["level"] >> 1 if f.ftype == 1 else abs(lv[0])
            ds, _ = ac_decisions(a, n, lv, f.use)
            dec += ds
        planes_ac.append(em.encode_bit_array(encode_values(dec))[0])
    # DC values.
    dcd = []
    for p, (first, perrow, rows) in enumerate(f.planes):
        for r, c in walk(p, perrow, rows):
            idx = first + r * perrow + c
            rec = f.rec[idx]
            if not rec["kept"]:
                continue
            dc = f.levels[idx][0]
            pred = predict_dc(f, idx, c, r, perrow)
            rec["dc"] = dc
            if p == 0:
                lr, lc = r, c
            else:
                lr, lc = r * (f.h8 // rows), c * (f.w8 // perrow)
            if not (f.pseudo and f.ref_select[lr * f.w8 + lc]):
                dcd += dc_decisions(dc, pred, rec["intra"])
            if rec["scaled"] and r % 2 == 0 and c % 2 == 0:
                for (dr, dcol) in ((0, 1), (1, 0), (1, 1)):
                    if r + dr < rows and c + dcol < perrow:
                        f.rec[idx + dr * perrow + dcol]["dc"] = dc
    dc_bytes = em.encode_bit_array(encode_values(dcd))[0]
    # Side information.
    levels, flags, patterns = Bits(), Bits(), Bits()
    intra_dec = []
    w8 = f.w8
    for my in range(f.height // 16):
        for mx in range(f.width // 16):
            b = 2 * my * w8 + 2 * mx
            R = f.rec
            if f.ftype == 1:
                flags.put(R[b]["scaled"] != 0, 1)
                flags.put(R[b]["fdct"] != 0, 1)
                flags.put(R[b + 1]["fdct"] != 0, 1)
                levels.put(R[b]["level"], 4)
                continue
            if f.color == 1:
                ci = 2 * my * f.cw + mx
            else:
                ci = my * f.cw + mx
            u = f.planes[1][0] + ci
            v = f.planes[2][0] + ci
            order = [(b, 5, 0), (b + 1, 4, 0), (b + w8, 3, 0), (b + w8 + 1, 2, 0), (u, 1, 128), (v, 0, 256)]
            if f.color == 1:
                order += [(u + f.cw, 6, 128), (v + f.cw, 7, 256)]
            pattern = 0
            for idx, bit, _ in order:
                if R[idx]["kept"]:
                    pattern |= 1 << bit
            if f.color != 1 and R[b]["kept"] and R[b]["scaled"]:
                pattern |= 1 << 6
            patterns.put(pattern, 8)
            if pattern & 0x3C:
                flags.put(R[b]["fdct"] != 0, 1)
                flags.put(R[b + 1]["fdct"] != 0, 1)
            if pattern:
                lvl = R[b]["level"] & 15
                levels.put(lvl, 4)
                for idx, bit, base in order:
                    if pattern >> bit & 1:
                        intra_dec.append((base + lvl, 1 if R[idx]["intra"] else 0))
    out = b""
    if f.ftype != 1:
        out += em.store_chunk(patterns.data())
        out += raw_chunk(em.encode_bit_array(encode_values(intra_dec))[0])
    out += em.store_chunk(levels.data())
    out += raw_chunk(dc_bytes)
    out += em.store_chunk(flags.data())
    for p in (2, 1, 0):
        out += raw_chunk(planes_ac[p])
    return out


def random_frame(rng, width, height, color, ftype, pseudo, max_scan, big):
    f = Frame(width, height, color, ftype, pseudo)
    for rec in f.rec:
        rec["dc"] = rng.randrange(-400, 400)  # stale values of an earlier frame
        rec["level"] = rng.randrange(16)
        rec["fdct"] = rng.randrange(2)
        if ftype == 1:
            rec["coded"] = rec["kept"] = 1
            rec["intra"] = 0
        else:
            rec["coded"] = 1 if rng.random() < 0.6 else 0
            rec["kept"] = rec["coded"] if rng.random() < 0.8 else 0
            rec["intra"] = 1 if rng.random() < 0.2 else 0
    # Scaled macroblocks: all four luma records marked.
    for my in range(height // 16):
        for mx in range(width // 16):
            if rng.random() < 0.15:
                b = 2 * my * f.w8 + 2 * mx
                for idx in (b, b + 1, b + f.w8, b + f.w8 + 1):
                    f.rec[idx]["scaled"] = 1
                    if idx != b and rng.random() < 0.7:
                        f.rec[idx]["kept"] = 0
    for i in range(len(f.ref_select)):
        f.ref_select[i] = 1 if rng.random() < 0.3 else 0
    for idx, rec in enumerate(f.rec):
        lv = f.levels[idx]
        lv[0] = rng.randrange(-300, 300) if rng.random() < 0.9 else 0
        if rng.random() < 0.05:
            lv[0] = rng.choice([-2000, 1999, 4000])
        if rng.random() < 0.2:
            continue  # all AC zero
        for i in range(1, max_scan):
            if rng.random() < 0.35:
                m = min(0x7FFF, int(rng.expovariate(0.6)) + 1)
                if big and rng.random() < 0.05:
                    m = rng.randrange(1, 9000)
                lv[SCAN[i]] = m | (0x8000 if rng.random() < 0.5 else 0)
    # Scan positions that only ever hold +1 or -1 get a map entry of 1.
    for i in range(1, max_scan):
        if rng.random() < 0.2:
            for lv in f.levels:
                if lv[SCAN[i]]:
                    lv[SCAN[i]] = (lv[SCAN[i]] & 0x8000) | 1
    for lv in f.levels:
        f.use[0] |= lv[0] & 0xFFFF
        for i in range(1, 64):
            f.use[i] |= lv[SCAN[i]]
    if not any(f.use):
        f.use[0] = 1
    return f


CASES = [
    # name, width, height, color, frame type, pseudo, scan positions used, big magnitudes
    ("i420_short", 32, 32, 0, 1, 0, 6, False),
    ("i420_long", 48, 32, 0, 1, 0, 64, True),
    ("i422", 32, 48, 1, 1, 0, 40, False),
    ("p420", 64, 48, 0, 2, 0, 20, False),
    ("p420_long", 48, 48, 0, 2, 0, 64, True),
    ("p422", 48, 32, 1, 2, 0, 30, True),
    ("r420_pseudo", 64, 32, 0, 5, 1, 12, False),
    ("r422_pseudo", 32, 32, 1, 5, 1, 50, False),
    ("p420_dc_only", 32, 32, 0, 2, 0, 1, False),
]


def hexs(b):
    return "".join("%02x" % x for x in b)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "dct_section_golden.txt")
    rng = random.Random(20261214)
    lines = ["# name width height colorFormat frameType pseudo records levels useMap refSelect output (hex);",
             "# records: coded kept level intra frameDCT scaled dcValue(LE16) per block;",
             "# levels: 64 LE16 raster values per block; useMap: 64 LE16 in scan order; generated by dct_section_model.py"]
    for (name, w, h, color, ftype, pseudo, max_scan, big) in CASES:
        f = random_frame(rng, w, h, color, ftype, pseudo, max_scan, big)
        recs = b"".join(bytes([r["coded"], r["kept"], r["level"], r["intra"], r["fdct"], r["scaled"]]) +
                        (r["dc"] & 0xFFFF).to_bytes(2, "little") for r in f.rec)
        lvs = b"".join((v & 0xFFFF).to_bytes(2, "little") for lv in f.levels for v in lv)
        use = b"".join((v & 0xFFFF).to_bytes(2, "little") for v in f.use)
        refs = bytes(f.ref_select)
        out = dct_chunks(f)
        lines.append("%s %d %d %d %d %d %s %s %s %s %s" % (name, w, h, color, ftype, pseudo, hexs(recs), hexs(lvs),
                                                         hexs(use), hexs(refs), hexs(out)))
    with open(path, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
