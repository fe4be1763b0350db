#!/usr/bin/env python3
"""A bounded flood of one datagram, for transport tests: sends the same
bytes over and over from a given local address to the encoder's feedback
port, at a given rate, for at most a given time and count, then writes
the number sent to --done (if given) and exits.

  resend_flood.py --bind ADDR --to ADDR --port N --hex HEX [--pad N]
                  [--rate PER_SECOND] [--seconds S] [--max-count N] [--done FILE]

--pad N makes the datagram N bytes long (the hex bytes, then zeros).
Tests run it only inside the network namespaces they made themselves.
"""
import argparse
import socket
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--to", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--hex", required=True)
    parser.add_argument("--pad", type=int, default=0)
    parser.add_argument("--rate", type=float, default=2000.0)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--max-count", type=int, default=20000)
    parser.add_argument("--done")
    args = parser.parse_args()

    datagram = bytes.fromhex(args.hex)
    if args.pad > len(datagram):
        datagram += bytes(args.pad - len(datagram))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.bind, 0))
    target = (args.to, args.port)
    start = time.monotonic()
    sent = 0
    while sent < args.max_count:
        elapsed = time.monotonic() - start
        if elapsed >= args.seconds:
            break
        # Catch up to the rate, then wait a little: bursts of at most a
        # hundredth of a second.
        due = min(args.max_count, int(elapsed * args.rate) + 1)
        while sent < due:
            try:
                sock.sendto(datagram, target)
            except OSError:
                pass
            sent += 1
        time.sleep(0.01)
    if args.done:
        with open(args.done + ".tmp", "w") as f:
            f.write("%d\n" % sent)
        import os
        os.rename(args.done + ".tmp", args.done)


if __name__ == "__main__":
    main()
