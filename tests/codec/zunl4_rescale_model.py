#!/usr/bin/env python3
"""Independent model of the ZUNL4 rescale reconstruction.

  zunl4_rescale_model.py < CASE

CASE is whitespace-separated integers:
  width height luma colorFormat instanceWidth instanceHeight
  the region map: (width/8) x (height/8) bytes, row by row
  the blockMap: (instanceWidth/16) x (instanceHeight/16) bytes, column by
    column (entry column * (instanceHeight/16) + row)
  for each coded region in map order: its 64 values, row by row
  the plane: width x height bytes, row by row
and the model prints the plane after the reconstruction, one row a line.

The rule, as this model reads it: the residual is an image of the plane's
size, each coded region's 8x8 values spread over its cells (region size
clipped to the plane, divided by 8), skipped regions 0. From the largest
coded level L down to 4, every level-L square of a coded region of level L
or more (clipped to the plane) is split into its level L-1 children whose
corner lies in the plane: a child cell's value is the bilinear surface of
the square at the child cell's centre, rounded to the nearest with halves
up. The surface passes through the square's cell values at the cells'
centres and, one cell beyond each edge, through the edge samples; a
corner point beyond two edges is the two neighbouring edge samples' sum
less the square's corner cell. An edge sample is the mean (rounded halves up)
of the image samples in the row or column just outside the edge along that
cell, unless the edge is the plane's border, or the square's blockMap entry
(at its top-left) is not 3 while the neighbour's (at the cell's first
sample outside) is 3: then it is the square's own cell next to the edge.
Every square of a level is split from the image the previous level left.
At the end the image is added to the plane over the coded regions, clipped
to 0..255.

Written from that description with exact fractions; it shares no code
with the encoder.
"""
import sys
from fractions import Fraction
from math import floor


def round_half_up(x):
    return floor(Fraction(x) + Fraction(1, 2))


def main():
    data = [int(t) for t in sys.stdin.read().split()]
    pos = 0

    def take(n):
        nonlocal pos
        out = data[pos:pos + n]
        pos += n
        return out

    width, height, luma, color_format, inst_w, inst_h = take(6)
    cols8 = width // 8
    region_map = take(cols8 * (height // 8))
    block_map = take((inst_w // 16) * (inst_h // 16))
    regions = []  # (x, y, level, coded)
    for by in range(height // 8):
        for bx in range(cols8):
            b = region_map[by * cols8 + bx]
            if b:
                regions.append((bx * 8, by * 8, b & 0x7F, b < 127))
    coded = [r for r in regions if r[3]]
    values = [take(64) for _ in coded]
    plane = take(width * height)

    sx = 4 if luma else 3
    sy = 4 if (luma or color_format != 0) else 3
    bm_rows, bm_cols = inst_h // 16, inst_w // 16

    def entry(x, y):
        c, r = x >> sx, y >> sy
        if c >= bm_cols or r >= bm_rows:
            return 3
        return block_map[c * bm_rows + r]

    def clip_size(x, y, level):
        return min(1 << level, width - x), min(1 << level, height - y)

    image = [[0] * width for _ in range(height)]
    for (x, y, level, _), v in zip(coded, values):
        w, h = clip_size(x, y, level)
        cw, ch = w // 8, h // 8
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                image[yy][xx] = v[((yy - y) // ch) * 8 + (xx - x) // cw]

    def edge_samples(img, px, py, w, h, cells, side):
        cw, ch = w // 8, h // 8
        out = []
        for k in range(8):
            if side in ('left', 'right'):
                nx = px - 1 if side == 'left' else px + w
                ny = py + k * ch
                own = cells[k][0 if side == 'left' else 7]
                border = nx < 0 or nx >= width
                span = [img[yy][nx] for yy in range(ny, ny + ch)] if not border else []
            else:
                ny = py - 1 if side == 'top' else py + h
                nx = px + k * cw
                own = cells[0 if side == 'top' else 7][k]
                border = ny < 0 or ny >= height
                span = [img[ny][xx] for xx in range(nx, nx + cw)] if not border else []
            if border or (entry(px, py) != 3 and entry(nx, ny) == 3):
                out.append(own)
            else:
                out.append(round_half_up(Fraction(sum(span), len(span))))
        return out

    largest = max((r[2] for r in coded), default=0)
    for level in range(largest, 3, -1):
        new = [row[:] for row in image]
        size = 1 << level
        for (x, y, rlevel, _) in coded:
            if rlevel < level:
                continue
            rw, rh = clip_size(x, y, rlevel)
            for py in range(y, y + rh, size):
                for px in range(x, x + rw, size):
                    w, h = clip_size(px, py, level)
                    cw, ch = w // 8, h // 8
                    cells = [[image[py + r * ch][px + c * cw] for c in range(8)] for r in range(8)]
                    left = edge_samples(image, px, py, w, h, cells, 'left')
                    right = edge_samples(image, px, py, w, h, cells, 'right')
                    top = edge_samples(image, px, py, w, h, cells, 'top')
                    bottom = edge_samples(image, px, py, w, h, cells, 'bottom')

                    def point(r, c):  # r, c in -1..8
                        if 0 <= r < 8 and 0 <= c < 8:
                            return cells[r][c]
                        if 0 <= r < 8:
                            return left[r] if c < 0 else right[r]
                        if 0 <= c < 8:
                            return top[c] if r < 0 else bottom[c]
                        a = top[0 if c < 0 else 7] if r < 0 else bottom[0 if c < 0 else 7]
                        b = left[0 if r < 0 else 7] if c < 0 else right[0 if r < 0 else 7]
                        return a + b - cells[0 if r < 0 else 7][0 if c < 0 else 7]

                    half = size // 2
                    for cx, cy in ((px, py), (px + half, py), (px, py + half), (px + half, py + half)):
                        if cx >= width or cy >= height:
                            continue
                        kw, kh = clip_size(cx, cy, level - 1)
                        kcw, kch = kw // 8, kh // 8
                        for i in range(8):
                            Y = Fraction(cy - py) + (i + Fraction(1, 2)) * kch
                            gy = Y / ch - Fraction(1, 2)
                            r0 = floor(gy)
                            ty = gy - r0
                            for j in range(8):
                                X = Fraction(cx - px) + (j + Fraction(1, 2)) * kcw
                                gx = X / cw - Fraction(1, 2)
                                c0 = floor(gx)
                                tx = gx - c0
                                v = (point(r0, c0) * (1 - tx) * (1 - ty) + point(r0, c0 + 1) * tx * (1 - ty) +
                                     point(r0 + 1, c0) * (1 - tx) * ty + point(r0 + 1, c0 + 1) * tx * ty)
                                value = round_half_up(v)
                                for yy in range(cy + i * kch, cy + (i + 1) * kch):
                                    for xx in range(cx + j * kcw, cx + (j + 1) * kcw):
                                        new[yy][xx] = value
        image = new

    for (x, y, level, _) in coded:
        w, h = clip_size(x, y, level)
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                plane[yy * width + xx] = max(0, min(255, plane[yy * width + xx] + image[yy][xx]))
    for yy in range(height):
        print(' '.join(str(v) for v in plane[yy * width:(yy + 1) * width]))


if __name__ == '__main__':
    main()
