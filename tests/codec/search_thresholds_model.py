#!/usr/bin/env python3
"""Independent model of the motion search's thresholds, used to make the
expected rows of the thresholds table in motion_search_test.cpp.

F is the bits of one frame in single precision, M 0.3 of the bits of one
macroblock; L, T, P and LR are rounded quotients of the quantiser by M (L
and LR clamped to 10..128). Prints one C++ table row per case.
"""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


CASES = [(20, 4000, 25.0, 720, 576), (70, 1000, 25.0, 720, 576), (2, 20000, 30.0, 1920, 1088),
         (100, 300, 29.97, 1920, 1088), (31, 8000, 50.0, 1280, 720), (5, 2000, 24.0, 352, 288),
         (60, 6000, 59.94, 1920, 1088), (12, 1500, 25.0, 720, 576), (255, 100, 25.0, 720, 576)]

for q, bitrate, fps, width, height in CASES:
    frame_bits = f32(f32(bitrate * 1024) / f32(fps))
    mb_bits = frame_bits * 0.3 / ((height * width) >> 8)
    clamp = lambda v: min(max(v, 10), 128)
    L = clamp(int(math.floor(10 * q / mb_bits + 0.5)))
    T = int(math.floor(20 * q / mb_bits + 0.5))
    P = int(math.floor(100 * q / mb_bits + 0.5))
    LR = clamp(int(math.floor(q / mb_bits + 0.5)))
    print(f"{{{q}, {bitrate}, {fps}f, {width}, {height}, {frame_bits!r}f, {mb_bits!r}, {L}, {T}, {P}, {LR}}},")
