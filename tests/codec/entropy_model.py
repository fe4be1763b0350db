#!/usr/bin/env python3
"""Independent model of the codec's entropy coders, written from their
description: the adaptive binary range coder with its bit-array front end,
the multi-symbol chunk coder, the chunk storage rule and the quad-tree map
coder. It generates the golden table that the C++ tests compare with.

Usage: entropy_model.py [OUTPUT]   (default: entropy_golden.txt beside it)
"""
import math
import os
import random
import sys

XLOG = [math.floor(98 * math.log(k + 1)) for k in range(512)]
XEXP = [math.floor(math.exp((j - 68) / 98)) + 1 for j in range(545)]
MASK24 = 0xFFFFFF


class Context:
    """Two counts: zeros seen and ones seen (each 0..255)."""

    def __init__(self, zeros=0, ones=0):
        self.zeros = zeros
        self.ones = ones

    def minor(self):
        return 0 if self.zeros < self.ones else 1

    def sub_range(self, r):
        m = self.ones if self.minor() == 1 else self.zeros
        t = self.zeros + self.ones
        return XEXP[68 + XLOG[r - 1] - XLOG[t + 1] + XLOG[m]]

    def adapt(self, bit):
        if bit:
            if self.ones < 255:
                self.ones += 1
            else:
                self.zeros >>= 1
                self.ones >>= 1
        else:
            if self.zeros < 255:
                self.zeros += 1
            else:
                self.zeros >>= 1
                self.ones >>= 1


class Encoder:
    def __init__(self):
        self.r = 255
        self.low = 0
        self.shift = -24
        self.out = bytearray()
        self.doublings = 0

    def code(self, ctx, bit):
        s = ctx.sub_range(self.r)
        if bit == ctx.minor():
            self.low += self.r - s
            self.r = s
        else:
            self.r -= s
        ctx.adapt(bit)
        while self.r < 128:
            self.r *= 2
            self.low = (self.low * 2) & 0xFFFFFFFF
            self.shift += 1
            self.doublings += 1
            if self.shift == 0:
                self.out.append((self.low >> 24) & 0xFF)
                self.low &= MASK24
                self.shift = -8
                if MASK24 - self.low <= self.r:
                    self.r = MASK24 - self.low

    def flush(self):
        v = (self.low << (-self.shift)) & 0xFFFFFFFF
        self.out += bytes([(v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF])
        return bytes(self.out)


class Decoder:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos
        self.r = 255
        self.low = 0
        self.shift = -8
        self.value = self.next_byte()
        self.pending = self.next_byte()
        self.bit_index = 0  # bits of the pending byte already used

    def next_byte(self):
        b = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return b

    def decode(self, ctx):
        s = ctx.sub_range(self.r)
        if self.value < self.low + (self.r - s):
            bit = 1 - ctx.minor()
            self.r -= s
        else:
            bit = ctx.minor()
            self.low += self.r - s
            self.r = s
        ctx.adapt(bit)
        while self.r < 128:
            self.r *= 2
            self.low *= 2
            self.value = self.value * 2 + ((self.pending >> (7 - self.bit_index)) & 1)
            self.bit_index += 1
            self.shift += 1
            if self.shift == 0:
                self.pending = self.next_byte()
                self.bit_index = 0
                self.low &= MASK24
                self.value &= MASK24
                self.shift = -8
                self.r = min(self.r, MASK24 - self.low)
        return bit


def encode_bit_array(values):
    """Front end: 16-bit decisions, bit 15 the bit, bits 0..9 the context."""
    contexts = [Context() for _ in range(1024)]
    enc = Encoder()
    for v in values:
        enc.code(contexts[v & 0x3FF], (v >> 15) & 1)
    return enc.flush(), enc.doublings


def decode_bit_array(data, contexts_used):
    contexts = [Context() for _ in range(1024)]
    dec = Decoder(data)
    return [dec.decode(contexts[c]) for c in contexts_used], dec


def arithm_encode(src):
    """Multi-symbol coder, empty contexts (mode 0)."""
    data = bytes(src) + (b"\0" if len(src) % 2 else b"")
    n = len(data)
    if n <= 9:
        return data  # copied as is; the result counts 2 more
    nodes = [Context() for _ in range(256)]
    enc = Encoder()
    for byte in data:
        for k in range(8):
            node = (1 << k) + (byte >> (8 - k))
            enc.code(nodes[node], (byte >> (7 - k)) & 1)
    code = n // 2
    return bytes([code & 0xFF, code >> 8]) + enc.flush()


def arithm_decode(chunk):
    """Returns (decoded bytes, bytes consumed)."""
    code = (chunk[0] | (chunk[1] << 8)) & 0x7FFF
    n = 2 * code
    if n <= 9:
        return bytes(chunk[2:2 + n]), n + 2
    nodes = [Context() for _ in range(256)]
    dec = Decoder(chunk, 2)
    out = bytearray()
    for _ in range(n):
        byte = 0
        for k in range(8):
            if dec.decode(nodes[(128 >> k) + byte]):
                byte |= 128 >> k
        out.append(byte)
    return bytes(out), max(6, dec.pos)


def store_chunk(src):
    """The storage rule of every chunk writer (empty contexts)."""
    data = bytes(src) + (b"\0" if len(src) % 2 else b"")
    n = len(data)
    code = n // 2
    if code > 0x7FFF:
        return None
    raw = bytes([code & 0xFF, (code >> 8) | 0x80]) + data
    if n <= 9:
        return raw
    coded = arithm_encode(data)
    return coded if len(coded) < n else raw


def quad_tree_bits(grid, width, height):
    bits = []

    def region(x0, y0, w, h):
        if w < 2 or h < 2:
            for y in range(y0, y0 + h):
                for x in range(x0, x0 + w):
                    bits.append(1 if grid[y][x] else 0)
            return
        if any(grid[y][x] for y in range(y0, y0 + h) for x in range(x0, x0 + w)):
            bits.append(1)
            quadrants(x0, y0, w, h)
        else:
            bits.append(0)

    def quadrants(x0, y0, w, h):
        lw, th = w // 2, h // 2
        region(x0, y0, lw, th)
        region(x0 + lw, y0, w - lw, th)
        region(x0, y0 + th, lw, h - th)
        region(x0 + lw, y0 + th, w - lw, h - th)

    quadrants(0, 0, width, height)
    return bits


def quad_tree_encode(grid, width, height):
    bits = quad_tree_bits(grid, width, height)
    data = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            data[i // 8] |= 1 << (i % 8)
    return store_chunk(bytes(data))


def golden_cases():
    rng = random.Random(20261214)
    cases = []
    # Bit arrays.
    cases.append(("bits", "empty", []))
    cases.append(("bits", "one_1", [0x8000]))
    cases.append(("bits", "one_0", [0x0000]))
    cases.append(("bits", "ignored_bits", [0xFC05, 0x7C05, 0x0405, 0x8805]))
    cases.append(("bits", "mixed_40", [(rng.getrandbits(1) << 15) | rng.randrange(8) for _ in range(40)]))
    skew = []
    for _ in range(900):
        ctx = rng.randrange(3)
        bit = 1 if rng.random() < (0.97 if ctx == 0 else 0.2) else 0
        skew.append((bit << 15) | ctx | (rng.randrange(32) << 10))
    cases.append(("bits", "saturating_900", skew))
    cases.append(("bits", "wide_contexts", [(rng.getrandbits(1) << 15) | rng.randrange(1024) for _ in range(300)]))
    # Multi-symbol coder (mode 0).
    cases.append(("encode", "zeros_10", bytes(10)))
    cases.append(("encode", "text_13", b"hello, world!"))
    cases.append(("encode", "random_64", bytes(rng.getrandbits(8) for _ in range(64))))
    cases.append(("encode", "skewed_400", bytes(min(255, int(rng.expovariate(0.7))) for _ in range(400))))
    cases.append(("encode", "ramp_512", bytes(i & 0xFF for i in range(512))))
    # Storage rule.
    cases.append(("store", "eight", bytes(range(1, 9))))
    cases.append(("store", "empty", b""))
    cases.append(("store", "random_40", bytes(rng.getrandbits(8) for _ in range(40))))
    cases.append(("store", "sparse_301", bytes(rng.choice([0, 0, 0, 0, 0, 0, 1, 2]) for _ in range(301))))
    return cases


def quad_cases():
    rng = random.Random(7)
    out = []
    for (w, h, density) in [(4, 4, 0.0), (3, 3, 0.5), (3, 3, 0.0), (16, 8, 0.05), (45, 30, 0.02), (45, 30, 0.6), (7, 1, 0.5)]:
        grid = [[1 if rng.random() < density else 0 for _ in range(w)] for _ in range(h)]
        out.append((w, h, grid))
    return out


def hexs(b):
    return "".join("%02x" % x for x in b)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "entropy_golden.txt")
    lines = ["# kind name input output (hex); generated by entropy_model.py"]
    for kind, name, data in golden_cases():
        if kind == "bits":
            out, doublings = encode_bit_array(data)
            # Self-check: the decoder reads every bit back.
            got, dec = decode_bit_array(out, [v & 0x3FF for v in data])
            assert got == [(v >> 15) & 1 for v in data], name
            assert len(out) == 4 + max(0, (doublings - 16) // 8), name
            assert dec.pos <= len(out), name
            inp = "".join("%04x" % v for v in data)
        else:
            out = arithm_encode(data) if kind == "encode" else store_chunk(data)
            if out[:2] and len(data) > 9 and not (out[1] & 0x80):
                dec, used = arithm_decode(out)
                assert dec[:len(data)] == data and used == len(out), name
            inp = hexs(data)
        lines.append("%s %s %s %s" % (kind, name, inp or "-", hexs(out) or "-"))
    for w, h, grid in quad_cases():
        flat = bytes(grid[y][x] for y in range(h) for x in range(w))
        lines.append("quad %dx%d %s %s" % (w, h, hexs(flat), hexs(quad_tree_encode(grid, w, h))))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
