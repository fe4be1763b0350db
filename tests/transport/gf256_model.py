#!/usr/bin/env python3
"""Independent model of the FEC erasure code over GF(2^8), polynomial 0x11D.

Products are computed by carry-less multiplication with reduction (no
tables), so the model shares nothing with the tables under test.

  gf256_model.py mul OUT            writes the 256 x 256 product table
  gf256_model.py parity K M S IN OUT
      IN holds K data blocks of S bytes; OUT receives the M parity blocks
      (parity p weights data block i with alpha^((i * p) mod 255)).
  gf256_model.py rank K INDEX...    prints 1 when the decoding matrix of the
      received code indices is invertible, else 0.
  gf256_model.py ranks K FILE       the same for every line of FILE (one set
      of code indices per line), one answer per line.
"""
import sys

POLY = 0x11D


def mul(a, b):
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        if a & 0x100:
            a ^= POLY
        b >>= 1
    return product


def _powers():
    values = [1]
    for _ in range(254):
        values.append(mul(values[-1], 2))
    return values


POWERS = _powers()


def power(exponent):
    return POWERS[exponent]


def parity_blocks(data, k, m, size):
    blocks = [data[i * size:(i + 1) * size] for i in range(k)]
    out = bytearray()
    for p in range(m):
        weights = [power((i * p) % 255) for i in range(k)]
        parity = bytearray(size)
        for i, block in enumerate(blocks):
            for j, byte in enumerate(block):
                parity[j] ^= mul(weights[i], byte)
        out += parity
    return bytes(out)


def invertible(k, indices, mul=mul):
    rows = []
    for index in indices:
        if index < k:
            rows.append([1 if j == index else 0 for j in range(k)])
        else:
            rows.append([power((j * (index - k)) % 255) for j in range(k)])
    # Gaussian elimination over the field.
    for col in range(k):
        pivot = next((r for r in range(col, k) if rows[r][col]), None)
        if pivot is None:
            return 0
        rows[col], rows[pivot] = rows[pivot], rows[col]
        inv = POWERS[(255 - POWERS.index(rows[col][col])) % 255]
        rows[col] = [mul(inv, v) for v in rows[col]]
        for r in range(k):
            if r != col and rows[r][col]:
                factor = rows[r][col]
                rows[r] = [v ^ mul(factor, w) for v, w in zip(rows[r], rows[col])]
    return 1


def main(argv):
    if argv[1] == "mul":
        table = bytes(mul(a, b) for a in range(256) for b in range(256))
        with open(argv[2], "wb") as out:
            out.write(table)
    elif argv[1] == "parity":
        k, m, size = int(argv[2]), int(argv[3]), int(argv[4])
        with open(argv[5], "rb") as source:
            data = source.read()
        with open(argv[6], "wb") as out:
            out.write(parity_blocks(data, k, m, size))
    elif argv[1] == "rank":
        k = int(argv[2])
        print(invertible(k, [int(x) for x in argv[3:]]))
    elif argv[1] == "ranks":
        k = int(argv[2])
        # One product table for the many matrices, from the same mul.
        table = [[mul(a, b) for b in range(256)] for a in range(256)]
        fast = lambda a, b: table[a][b]
        with open(argv[3]) as source:
            for line in source:
                print(invertible(k, [int(x) for x in line.split()], fast))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
