#!/usr/bin/env python3
"""Independent reader of the multi-pass temporary files.

Usage: multipass_index_check.py INDEX DATA

The index is a 32-bit little-endian frame count followed by one 36-byte
record per frame (nine little-endian 32-bit fields: frame number, type,
quantiser, PSNR (float), PSNR per quantiser step (float), motion bytes,
residual bytes, offset in the data file, frame bytes). Each record's frame
must lie inside the data file and start with its own length field (the
bytes after it) and the frame header byte 0xD7. Prints one line per frame
"n type offset size" and "ok COUNT" at the end; exits 1 on any mismatch.
"""
import struct
import sys


def main():
    index_path, data_path = sys.argv[1], sys.argv[2]
    with open(index_path, "rb") as f:
        index = f.read()
    with open(data_path, "rb") as f:
        data = f.read()
    if len(index) < 4:
        print("index has no count")
        return 1
    (count,) = struct.unpack_from("<i", index, 0)
    if len(index) != 4 + 36 * count:
        print("index holds %d bytes for %d records" % (len(index), count))
        return 1
    ends = []
    for n in range(count):
        (number, ftype, quant, psnr, psnrq, mv, residual, offset, size) = struct.unpack_from(
            "<iiiffiiii", index, 4 + 36 * n)
        if number != n:
            print("record %d holds frame number %d" % (n, number))
            return 1
        if ftype not in (1, 2, 4, 5):
            print("record %d has type %d" % (n, ftype))
            return 1
        if offset < 0 or size < 7 or offset + size > len(data):
            print("record %d: frame at %d, %d bytes, outside a data file of %d" % (n, offset, size, len(data)))
            return 1
        (length,) = struct.unpack_from("<I", data, offset)
        if length != size - 4 or data[offset + 4] != 0xD7:
            print("record %d: the frame at %d does not match its size %d" % (n, offset, size))
            return 1
        if ftype == 4 and size != 7:
            print("record %d: a skip frame of %d bytes" % (n, size))
            return 1
        ends.append((offset, offset + size))
        print(n, ftype, offset, size)
    ends.sort()
    for (a, b), (c, d) in zip(ends, ends[1:]):
        if c < b:
            print("frames at %d and %d overlap" % (a, c))
            return 1
    print("ok", count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
