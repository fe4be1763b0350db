#!/usr/bin/env python3
"""Independent model of the dual-fisheye lens projection and remap.

  fisheye_map_model.py map W H
      writes the W x H lens map, row by row, each entry the two values
      (a, b) as little-endian signed 16-bit numbers.
  fisheye_map_model.py remap SOURCE ROW...
      reads a 1920 x 1080 4:2:0 picture (Y, U, V planes) from the file
      SOURCE and writes, for every ROW of the equirectangular picture, its
      1920 luma samples followed by the 960 U and 960 V samples of its
      chroma row (as the remap of a one-row-pair slice leaves them).

Written from the description of the projection with the standard math
library only; it shares no code with the encoder.
"""
import math
import struct
import sys

PI = 3.141592653589793
SCALE = 8.0 / 9.0


def round_half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def lens(x, y, W, H):
    lon = (1.0 - x / W) * PI
    lat = (y / H) * PI
    theta = math.acos(math.sin(lat) * math.sin(lon))
    phi = math.atan2(-math.cos(lat), math.cos(lon) * math.sin(lat))
    r = theta / PI
    a = int(round_half_away(math.cos(phi) * r * W * SCALE + W * 0.5 + 0.5))
    b = int(round_half_away(r * math.sin(phi) * W * SCALE + W * 0.5 + 0.5))
    return min(max(a, 0), W - 1), min(max(b, 0), H - 1)


def write_map(W, H):
    out = sys.stdout.buffer
    for y in range(H):
        row = bytearray()
        for x in range(W):
            a, b = lens(x, y, W, H)
            row += struct.pack("<hh", a, b)
        out.write(row)


def remap_rows(path, rows):
    W, H = 1920, 1080
    data = open(path, "rb").read()
    Y = data[: W * H]
    U = data[W * H : W * H + W * H // 4]
    V = data[W * H + W * H // 4 :]
    cache = {}

    def entry(r, c):
        key = (r, c)
        if key not in cache:
            cache[key] = lens(c, r, 1920, 2160)
        return cache[key]

    out = sys.stdout.buffer
    for row in rows:
        y_out = bytearray(W)
        for k in range(960):
            ents = [entry(2 * row + dr, 1918 - 2 * k + dc) for dr in (0, 1) for dc in (0, 1)]
            left = sum(Y[((a + 1) // 2) * W + (b + 1) // 2] for a, b in ents)
            right = sum(Y[((1921 - a) // 2) * W + 960 + (1921 - b) // 2] for a, b in ents)
            y_out[480 + k] = left // 4
            y_out[(1440 + k) % 1920] = right // 4
        u_out = bytearray(960)
        v_out = bytearray(960)
        r0 = 4 * (row // 2)
        for k in range(960):
            c0 = 4 * ((959 - k) // 2)
            ents = [entry(r0 + dr, c0 + dc) for dr in (0, 2) for dc in (0, 2)]
            for plane, dst in ((U, u_out), (V, v_out)):
                left = sum(plane[(((a // 2) + 1) // 2) * 960 + ((b // 2) + 1) // 2] for a, b in ents)
                right = sum(plane[((961 - a // 2) // 2) * 960 + 480 + (961 - b // 2) // 2] for a, b in ents)
                dst[(480 + k) // 2] = left // 4
                dst[((1440 + k) % 1920) // 2] = right // 4
        out.write(bytes(y_out) + bytes(u_out) + bytes(v_out))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "map":
        write_map(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) >= 4 and sys.argv[1] == "remap":
        remap_rows(sys.argv[2], [int(r) for r in sys.argv[3:]])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
