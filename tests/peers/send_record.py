#!/usr/bin/env python3
"""Sends the packets of a record file (12-byte file header, then 0xB6,
u32 little-endian length and the packet) as UDP datagrams, one packet per
datagram, as the encoder's single-path sender puts them on the wire. For
the harness tests: run it inside the encoder namespace towards the
decoder's address.

Usage: send_record.py FILE HOST PORT [--source ADDR] [--gap-ms N]
"""
import argparse
import socket
import struct
import time


def packets(path, header_size=12):
    with open(path, "rb") as f:
        data = f.read()
    at = header_size
    while at + 5 <= len(data) and data[at] == 0xB6:
        (n,) = struct.unpack("<I", data[at + 1:at + 5])
        yield data[at + 5:at + 5 + n]
        at += 5 + n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--source", default="")
    parser.add_argument("--gap-ms", type=float, default=1.0)
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if args.source:
        sock.bind((args.source, 0))
    for packet in packets(args.file):
        sock.sendto(packet, (args.host, args.port))
        time.sleep(args.gap_ms / 1000.0)
    sock.close()


if __name__ == "__main__":
    main()
