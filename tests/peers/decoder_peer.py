#!/usr/bin/env python3
"""A decoder peer for the encoder's transport stream, written from the wire
formats alone: it shares no code and no table with the encoder.

It reads transport packets (UDP datagrams, a TCP stream with a 16-bit
little-endian length before each packet, or a record file), and prints one
JSON line per packet:

  {"seq": 17, "stream": 127, "type": 50, "ts": 1000, "len": 1316,
   "payload": "<hex>", "encrypted": false, "restored": false, ...}

Packets are taken apart as a decoder would: the 8-byte header (u16
sequence, u8 stream id, u8 payload type, u32 time stamp, little-endian);
encrypted payloads (types 236-238: AES-128-CBC with a zero iv, the true
type as the last plain byte, a 2-byte check trailer) are decrypted and
checked; metadata packets (253) are parsed into their fixed part and their
tag/length/value fields ("meta"); XOR (254) and erasure (249) parity
packets are read ("fec") and used to restore lost data packets, which are
printed with "restored": true. --drop SEQ[,SEQ...] throws data packets away
on arrival, to let a test lose packets on purpose.

With --multipath the UDP datagrams are those of the multi-path transport:
each carries a 13-byte (mark 0xF6: u16 sequence, kind, mark, flow id,
u32 seconds, u32 microseconds) or 5-byte (mark 0xF7) header in front of
the transport packet. Every datagram is acknowledged to its sender with a
9-byte datagram (u16 sequence, then zeros, count 0); echo probes (13-byte
header with zero time fields) are acknowledged and printed as
{"probe": SEQ, "flow": ID, "len": N}; data copies are de-duplicated by
sequence before the transport packet is taken apart; --mp-drop SEQ[,...]
loses the first copy of those sequence numbers (no acknowledgement), so
that the encoder sends them again.

With --bandwidth PORT it is the decoder's bandwidth-test server: it counts
the test stream (datagrams whose bytes 0-3 are zero and 4-7 the
little-endian start time of the pass) from the first datagram's arrival
to the last, and answers each getBitrate request (an XML text) from its
sender's address and port with

  <?xml version="1.0" encoding="utf-8"?><body><reply kbps="N" /></body>

N being the kbit/s (units of 1024 bit/s) of the stream since the previous
request, limited to --limit KBPS when given (a server that cannot carry
more). It prints one JSON line per request: {"request": HEX OF ITS BYTES, "kbps": N,
"datagrams": COUNT, "lengths": [DISTINCT LENGTHS], "ports": [SOURCE PORTS],
"bad_header": COUNT}. It ends after --count requests or --timeout seconds
without a datagram.

Usage:
  decoder_peer.py --bandwidth PORT [--bind ADDR] [--limit KBPS] [--count N]
  decoder_peer.py --udp PORT [--bind ADDR] [--count N] [--timeout S]
  decoder_peer.py --tcp PORT [--bind ADDR] [--count N] [--timeout S]
  decoder_peer.py --record FILE [--header-size 12]
  decoder_peer.py --selftest
Options: --password TEXT or --key HEX (AES key), --checksum-start N,
--drop LIST, --no-payload (leave the payload hex out), --ready FILE
(written once the socket listens), --source (add the sender's address
"from" and the arrival time "t" in seconds to each line; for UDP the
kernel's receive time), --rcvbuf BYTES
(the TCP receive buffer, small to make the sender write in pieces).
"""
import argparse
import hashlib
import json
import socket
import struct
import sys
import time

HEADER_SIZE = 8
TYPE_ENCRYPTED = (236, 237, 238)
TYPE_ERASURE = 249
TYPE_RESEND_REQUEST = 251
TYPE_METADATA = 253
TYPE_XOR = 254
PASSWORD_SALT = b"qz marrow fig jolt"
CHECKSUM_START = 0x4B454E43
RECORD_MARK = 0xB6
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value where Python lacks the name
SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)
TEXT_TAGS = set(range(145, 160)) | {115}
IP_TAGS = {49}


# ---- header ----

def parse_header(packet):
    if len(packet) < HEADER_SIZE:
        raise ValueError("packet of %d bytes is shorter than the header" % len(packet))
    seq, stream, ptype, ts = struct.unpack("<HBBI", packet[:HEADER_SIZE])
    return seq, stream, ptype, ts


def make_header(seq, stream, ptype, ts):
    return struct.pack("<HBBI", seq, stream, ptype, ts)


# ---- encryption ----

def key_from_password(password):
    return hashlib.md5(password.encode() + PASSWORD_SALT).digest()


def checksum(data, start):
    acc = start
    for b in data:
        acc = (((acc << 1) | (acc >> 31)) & 0xFFFFFFFF)
        acc = (acc + b) & 0xFFFFFFFF
    return acc


def aes_cbc_decrypt(key, data):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    decryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    return decryptor.update(data) + decryptor.finalize()


def aes_cbc_encrypt(key, data):
    """The sender's rule: CBC with a zero iv; a final partial block is
    zero-filled after the chaining XOR. For the self-test."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    out = bytearray()
    chain = bytes(16)
    for at in range(0, len(data), 16):
        piece = data[at:at + 16]
        block = bytes(a ^ b for a, b in zip(piece, chain)) + bytes(16 - len(piece))
        chain = ecb.update(block)
        out += chain
    return bytes(out)


def decrypt_payload(key, body, start):
    """(true type, plain payload) of an encrypted payload; raises ValueError."""
    if len(body) < 2 or (len(body) - 2) % 16:
        raise ValueError("encrypted payload of %d bytes is not whole blocks plus 2" % len(body))
    c0, c1 = body[-2], body[-1]
    plain = aes_cbc_decrypt(key, body[:-2]) if len(body) > 2 else b""
    length = len(plain) - (c1 >> 4)
    if length < 1:
        raise ValueError("pad count %d leaves no type byte" % (c1 >> 4))
    plain = plain[:length]
    if checksum(plain, start) & 0xFFF != (c0 | ((c1 & 0x0F) << 8)):
        raise ValueError("check trailer does not match (wrong key or damaged packet)")
    return plain[-1], plain[:-1]


def encrypt_payload(key, payload, true_type, start):
    plain = bytes(payload) + bytes([true_type])
    body = aes_cbc_encrypt(key, plain)
    pad = len(body) - len(plain)
    s = checksum(plain, start)
    return body + bytes([s & 0xFF, (pad << 4) | ((s >> 8) & 0x0F)])


# ---- metadata ----

def parse_metadata(payload):
    if len(payload) < 13:
        raise ValueError("metadata packet of %d bytes is shorter than its fixed part" % len(payload))
    m, latency, bitrate = struct.unpack("<HHH", payload[:6])
    meta = {"min_buffer_kb": m, "latency_cs": latency, "bitrate": bitrate,
            "fec_mode": payload[6], "fec_distance": payload[7], "fec_packets": payload[8],
            "shuffle": payload[9], "constant": payload[10:13].hex(), "tags": []}
    if payload[10:13] != b"\x12\x34\x20":
        raise ValueError("metadata constant bytes are %s, not 123420" % payload[10:13].hex())
    at = 13
    while True:
        if at >= len(payload):
            raise ValueError("metadata fields run to the end without an end mark")
        tag = payload[at]
        if tag == 0:
            meta["end"] = at
            meta["trailing"] = len(payload) - at - 1
            return meta
        if at + 2 > len(payload):
            raise ValueError("metadata field %d has no length byte" % tag)
        n = payload[at + 1]
        value = payload[at + 2:at + 2 + n]
        if len(value) != n:
            raise ValueError("metadata field %d announces %d bytes, %d left" % (tag, n, len(value)))
        if tag in TEXT_TAGS:
            shown = value.decode("utf-8", "replace")
        elif tag in IP_TAGS and n == 4:
            shown = ".".join(str(b) for b in value)
        elif n in (1, 2, 4):
            shown = int.from_bytes(value, "little")
        else:
            shown = value.hex()
        meta["tags"].append([tag, shown])
        at += 2 + n


# ---- GF(2^8) erasure code ----

GF_EXP = [0] * 512
GF_LOG = [0] * 256


def _fill_tables():
    x = 1
    for i in range(255):
        GF_EXP[i] = x
        GF_LOG[x] = i
        x <<= 1
        if x & 0x100:
            x ^= 0x11D
    for i in range(255, 512):
        GF_EXP[i] = GF_EXP[i - 255]


_fill_tables()


def gf_mul(a, b):
    if a == 0 or b == 0:
        return 0
    return GF_EXP[GF_LOG[a] + GF_LOG[b]]


def gf_inv(a):
    return GF_EXP[255 - GF_LOG[a]]


def coefficient(data_index, parity_index):
    return GF_EXP[(data_index * parity_index) % 255]


def erasure_parity(blocks, p):
    out = bytearray(len(blocks[0]))
    for i, block in enumerate(blocks):
        c = coefficient(i, p)
        for j, b in enumerate(block):
            out[j] ^= gf_mul(c, b)
    return bytes(out)


def solve_erasures(known, parities, k, size):
    """known: {data index: block}; parities: {p: block}. Returns {index:
    block} for the missing data indices, or None when too few parities."""
    missing = [i for i in range(k) if i not in known]
    if not missing:
        return {}
    if len(parities) < len(missing):
        return None
    rows = []
    for p in sorted(parities)[:len(missing)]:
        rhs = bytearray(parities[p][:size].ljust(size, b"\0"))
        for i, block in known.items():
            c = coefficient(i, p)
            for j in range(size):
                rhs[j] ^= gf_mul(c, block[j])
        rows.append([coefficient(i, p) for i in missing] + [rhs])
    n = len(missing)
    for col in range(n):
        pivot = next((r for r in range(col, n) if rows[r][col]), None)
        if pivot is None:
            return None
        rows[col], rows[pivot] = rows[pivot], rows[col]
        inv = gf_inv(rows[col][col])
        rows[col] = [gf_mul(inv, c) for c in rows[col][:n]] + [bytearray(gf_mul(inv, b) for b in rows[col][n])]
        for r in range(n):
            if r != col and rows[r][col]:
                f = rows[r][col]
                rows[r] = ([a ^ gf_mul(f, b) for a, b in zip(rows[r][:n], rows[col][:n])] +
                           [bytearray(a ^ gf_mul(f, b) for a, b in zip(rows[r][n], rows[col][n]))])
    return {missing[r]: bytes(rows[r][n]) for r in range(n)}


# ---- the peer ----

class Peer:
    def __init__(self, key=None, start=CHECKSUM_START, drop=(), show_payload=True, out=sys.stdout):
        self.key = key
        self.start = start
        self.drop = set(drop)
        self.show_payload = show_payload
        self.out = out
        self.received = {}   # seq -> plain packet (header with the true type, payload)
        self.parity = {}     # (mode, first seq) -> {"count", "xor"/"blocks"}
        self.lines = []
        self.extra = {}      # added to every line (sender, arrival time)

    def emit(self, line):
        line.update(self.extra)
        self.lines.append(line)
        if self.out:
            self.out.write(json.dumps(line, sort_keys=True) + "\n")
            self.out.flush()

    def packet(self, packet, restored=False):
        try:
            seq, stream, ptype, ts = parse_header(packet)
        except ValueError as error:
            self.emit({"error": str(error)})
            return
        payload = bytes(packet[HEADER_SIZE:])
        line = {"seq": seq, "stream": stream, "type": ptype, "ts": ts, "restored": restored,
                "encrypted": False}
        if ptype in TYPE_ENCRYPTED:
            line["encrypted"] = True
            line["wire_type"] = ptype
            if self.key is None:
                line["error"] = "encrypted packet and no key"
                self.emit(line)
                return
            try:
                ptype, payload = decrypt_payload(self.key, payload, self.start)
            except ValueError as error:
                line["error"] = str(error)
                self.emit(line)
                return
            line["type"] = ptype
        line["len"] = len(payload)
        if self.show_payload:
            line["payload"] = payload.hex()
        plain = make_header(seq, stream, ptype, ts) + payload
        if not restored and seq in self.drop and ptype not in (TYPE_XOR, TYPE_ERASURE):
            self.drop.discard(seq)
            return
        try:
            if ptype == TYPE_METADATA:
                line["meta"] = parse_metadata(payload)
            elif ptype == TYPE_XOR:
                line["fec"] = self.xor_parity(payload)
            elif ptype == TYPE_ERASURE:
                line["fec"] = self.erasure_parity(payload)
            elif ptype == TYPE_RESEND_REQUEST and len(payload) >= 6:
                first, count, rid = struct.unpack("<HHH", payload[:6])
                line["resend"] = {"first": first, "count": count, "id": rid}
        except ValueError as error:
            line["error"] = str(error)
        if ptype not in (TYPE_XOR, TYPE_ERASURE):
            self.received[seq] = plain
        self.emit(line)
        self.try_restore()

    def xor_parity(self, payload):
        if len(payload) < 5:
            raise ValueError("XOR parity of %d bytes is shorter than its header" % len(payload))
        first, count, lengths = struct.unpack("<HBH", payload[:5])
        self.parity[("xor", first)] = {"count": count, "lengths": lengths, "xor": payload[5:]}
        return {"mode": "xor", "first": first, "count": count, "lengths": lengths, "size": len(payload) - 5}

    def erasure_parity(self, payload):
        if len(payload) < 6:
            raise ValueError("erasure parity of %d bytes is shorter than its header" % len(payload))
        first, count, index, size = struct.unpack("<HBBH", payload[:6])
        if len(payload) - 6 > size:
            raise ValueError("erasure parity holds %d bytes for blocks of %d" % (len(payload) - 6, size))
        group = self.parity.setdefault(("erasure", first), {"count": count, "size": size, "blocks": {}})
        group["blocks"][index] = payload[6:]
        return {"mode": "erasure", "first": first, "count": count, "index": index, "size": size}

    def try_restore(self):
        for (mode, first), group in list(self.parity.items()):
            seqs = [(first + i) & 0xFFFF for i in range(group["count"])]
            missing = [s for s in seqs if s not in self.received]
            if not missing:
                del self.parity[(mode, first)]
                continue
            if mode == "xor" and len(missing) == 1:
                restored = self.restore_xor(group, seqs, missing[0])
            elif mode == "erasure" and len(missing) <= len(group["blocks"]):
                restored = self.restore_erasure(group, seqs)
            else:
                continue
            del self.parity[(mode, first)]
            for packet in restored:
                self.packet(packet, restored=True)

    def restore_xor(self, group, seqs, lost):
        area = bytearray(group["xor"])
        length = group["lengths"]
        for s in seqs:
            if s == lost:
                continue
            packet = self.received[s]
            length ^= len(packet)
            for j, b in enumerate(packet[:len(area)]):
                area[j] ^= b
        if length < HEADER_SIZE or length > len(area):
            self.emit({"error": "XOR restore of %d gives a length of %d" % (lost, length)})
            return []
        return [bytes(area[:length])]

    def restore_erasure(self, group, seqs):
        size = group["size"]
        known = {}
        for i, s in enumerate(seqs):
            if s in self.received:
                packet = self.received[s]
                known[i] = (struct.pack("<H", len(packet)) + packet).ljust(size, b"\0")[:size]
        rebuilt = solve_erasures(known, group["blocks"], group["count"], size)
        if rebuilt is None:
            self.emit({"error": "erasure group %d cannot be restored" % seqs[0]})
            return []
        packets = []
        for i in sorted(rebuilt):
            block = rebuilt[i]
            n = struct.unpack("<H", block[:2])[0]
            if n < HEADER_SIZE or n > size - 2:
                self.emit({"error": "erasure restore of block %d gives a length of %d" % (i, n)})
                continue
            packets.append(block[2:2 + n])
        return packets


def read_record(path, header_size):
    with open(path, "rb") as f:
        data = f.read()
    at = header_size
    while at < len(data):
        if data[at] != RECORD_MARK or at + 5 > len(data):
            raise ValueError("record entry at byte %d does not start with B6" % at)
        (n,) = struct.unpack("<I", data[at + 1:at + 5])
        if at + 5 + n > len(data):
            raise ValueError("record entry at byte %d runs past the end of the file" % at)
        yield data[at + 5:at + 5 + n]
        at += 5 + n


def mark_ready(path):
    if path:
        with open(path, "w") as f:
            f.write("ready\n")


MP_MARK_LONG = 0xF6


class MultiPath:
    """The decoder's side of the multi-path transport."""

    def __init__(self, drop=()):
        self.drop = set(drop)
        self.seen = set()

    def datagram(self, data):
        """The transport packet to take apart (or None) and the
        acknowledgement to send back (or None)."""
        if len(data) < 5:
            return None, None
        seq = struct.unpack_from("<H", data, 0)[0]
        long_form = data[3] == MP_MARK_LONG
        header = 13 if long_form else 5
        ack = struct.pack("<HB5xB", seq, 1, 0)
        if long_form and len(data) >= 13 and data[5:13] == bytes(8):
            return ("probe", seq, data[4], len(data)), ack
        if seq in self.drop:
            self.drop.discard(seq)
            return None, None
        if seq in self.seen:
            return None, ack
        self.seen.add(seq)
        return data[header:], ack


def large_receive_buffer(sock):
    """Room for seconds of a stream while this process is slow (a loaded
    machine runs it late): past the system's limit where allowed."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)


def receive_udp(peer, bind, port, count, timeout, ready, source=False, multipath=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    large_receive_buffer(sock)
    sock.bind((bind, port))
    if source:
        # The kernel's arrival time, not the moment this process reads it.
        sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    mark_ready(ready)
    sock.settimeout(timeout)
    n = 0
    try:
        while count is None or n < count:
            data, ancillary, _, sender = sock.recvmsg(65536, 64)
            if source:
                arrival = time.time()
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                        seconds, nanoseconds = struct.unpack("qq", value[:16])
                        arrival = seconds + nanoseconds / 1e9
                peer.extra = {"from": "%s:%d" % sender, "t": arrival}
            if multipath is not None:
                inner, ack = multipath.datagram(data)
                if ack is not None:
                    sock.sendto(ack, sender)
                if inner is None:
                    continue
                if isinstance(inner, tuple):
                    peer.emit({"probe": inner[1], "flow": inner[2], "len": inner[3]})
                    continue
                data = inner
            peer.packet(data)
            n += 1
    except socket.timeout:
        pass
    finally:
        sock.close()


def receive_tcp(peer, bind, port, count, timeout, ready, source=False, rcvbuf=0):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        # Set before listening, so that the accepted connection has it.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    server.bind((bind, port))
    server.listen(1)
    mark_ready(ready)
    server.settimeout(timeout)
    try:
        conn, sender = server.accept()
    except socket.timeout:
        server.close()
        return
    conn.settimeout(timeout)
    buffer = b""
    n = 0
    try:
        while count is None or n < count:
            chunk = conn.recv(65536)
            if not chunk:
                break
            buffer += chunk
            while len(buffer) >= 2:
                (size,) = struct.unpack("<H", buffer[:2])
                if len(buffer) < 2 + size:
                    break
                if source:
                    peer.extra = {"from": "%s:%d" % sender, "t": time.monotonic()}
                peer.packet(buffer[2:2 + size])
                buffer = buffer[2 + size:]
                n += 1
    except socket.timeout:
        pass
    finally:
        conn.close()
        server.close()


def serve_bandwidth(bind, port, count, timeout, ready, limit, out=sys.stdout):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # The stream must not overflow the socket while this process is slow;
    # arrival times are the kernel's.
    large_receive_buffer(sock)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.bind((bind, port))
    mark_ready(ready)
    sock.settimeout(timeout)
    first = last = None
    counted = 0
    datagrams = 0
    lengths = set()
    ports = set()
    bad = 0
    answered = 0
    try:
        while count is None or answered < count:
            data, ancillary, _, sender = sock.recvmsg(65536, 64)
            arrival = time.time()
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", value[:16])
                    arrival = seconds + nanoseconds / 1e9
            if data.startswith(b"<?xml"):
                kbps = 0
                if datagrams > 1 and last > first:
                    kbps = int(counted * 8 / (last - first) / 1024)
                if limit is not None:
                    kbps = min(kbps, limit)
                reply = '<?xml version="1.0" encoding="utf-8"?><body><reply kbps="%d" /></body>' % kbps
                # Printed before the answer goes: a client holding the
                # answer finds its line already written.
                out.write(json.dumps({"request": data.hex(), "kbps": kbps,
                                      "datagrams": datagrams, "lengths": sorted(lengths),
                                      "ports": sorted(ports), "bad_header": bad}, sort_keys=True) + "\n")
                out.flush()
                sock.sendto(reply.encode(), sender)
                answered += 1
                first = last = None
                counted = datagrams = bad = 0
                lengths = set()
                ports = set()
                continue
            datagrams += 1
            lengths.add(len(data))
            ports.add(sender[1])
            if len(data) < 8 or data[:4] != bytes(4) or abs(struct.unpack_from("<I", data, 4)[0] - time.time()) > 120:
                bad += 1
            if first is None:
                first = arrival
            else:
                counted += len(data)
            last = arrival
    except socket.timeout:
        pass
    finally:
        sock.close()


# ---- self-test over the published examples of the formats ----

def selftest():
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (name, got, want))

    # Header example.
    check("header bytes", make_header(0x1234, 0x7F, 161, 1000).hex(" "), "34 12 7f a1 e8 03 00 00")
    check("header back", parse_header(bytes.fromhex("34127FA1E8030000")), (0x1234, 0x7F, 161, 1000))
    # The field: α^8 = 29, α^9 = 58, α^254 = 142, 2·128 = 29, 1/2 = 142.
    check("gf_exp[8]", GF_EXP[8], 29)
    check("gf_exp[9]", GF_EXP[9], 58)
    check("gf_exp[254]", GF_EXP[254], 142)
    check("2*128", gf_mul(2, 128), 29)
    check("inverse 2", gf_inv(2), 142)
    # Parity 0 is the XOR; parity 1 of three blocks is d0 ^ 2·d1 ^ 4·d2.
    d = [bytes([1, 2, 3]), bytes([4, 5, 6]), bytes([7, 8, 9])]
    check("parity 0", erasure_parity(d, 0), bytes(a ^ b ^ c for a, b, c in zip(*d)))
    check("parity 1", erasure_parity(d, 1),
          bytes(a ^ gf_mul(2, b) ^ gf_mul(4, c) for a, b, c in zip(*d)))
    # Two of ten blocks lost, rebuilt from parity indices 0 and 1.
    blocks = [bytes((i * 37 + j * 11) & 0xFF for j in range(40)) for i in range(10)]
    parities = {p: erasure_parity(blocks, p) for p in (0, 1)}
    known = {i: b for i, b in enumerate(blocks) if i not in (3, 7)}
    check("two erasures", solve_erasures(known, parities, 10, 40), {3: blocks[3], 7: blocks[7]})
    # XOR parity of packets of 100, 60 and 100 bytes: 105 bytes, lengths 60.
    peer = Peer(out=None)
    packets = [make_header(10 + i, 1, 50, 0) + bytes([i + 1]) * (n - 8) for i, n in enumerate((100, 60, 100))]
    area = bytearray(100)
    for p in packets:
        for j, b in enumerate(p):
            area[j] ^= b
    parity = struct.pack("<HBH", 10, 3, 100 ^ 60 ^ 100) + bytes(area)
    check("xor parity size", len(parity), 105)
    peer.packet(packets[0])
    peer.packet(packets[2])
    peer.packet(make_header(13, 1, TYPE_XOR, 0) + parity)
    restored = [l for l in peer.lines if l.get("restored")]
    check("xor restore", [(l["seq"], l["len"]) for l in restored], [(11, 52)])
    # Encryption: FIPS-197 C.1 through the library, the payload lengths of
    # the format, and a round trip through the peer.
    key = bytes(range(16))
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    check("FIPS-197 C.1", ecb.update(bytes.fromhex("00112233445566778899aabbccddeeff")).hex(),
          "69c4e0d86a7b0430d8cdb78070b4c55a")
    for n, body, pad in ((100, 114, 11), (15, 18, 0), (0, 18, 15)):
        sealed = encrypt_payload(key, bytes(n), 50, CHECKSUM_START)
        check("encrypted %d bytes" % n, (len(sealed), sealed[-1] >> 4), (body, pad))
    sealed = encrypt_payload(key, b"hello decoder", 88, CHECKSUM_START)
    check("decrypt", decrypt_payload(key, sealed, CHECKSUM_START), (88, b"hello decoder"))
    damaged = bytearray(sealed)
    damaged[3] ^= 1
    try:
        decrypt_payload(key, bytes(damaged), CHECKSUM_START)
        failures.append("damaged payload accepted")
    except ValueError:
        pass
    # Metadata example: T = 5000, B = 2.0 -> M 1250, latency 200 and 2000 ms.
    meta = struct.pack("<HHH", 1250, 200, 5000) + bytes([0, 49, 1, 0, 0x12, 0x34, 0x20])
    meta += bytes([168, 2, 0xD0, 0x07, 176, 1, 5, 0])
    parsed = parse_metadata(meta)
    check("metadata fixed", (parsed["min_buffer_kb"], parsed["latency_cs"], parsed["bitrate"]), (1250, 200, 5000))
    check("metadata tags", parsed["tags"], [[168, 2000], [176, 5]])
    try:
        parse_metadata(meta[:-1])
        failures.append("metadata without end mark accepted")
    except ValueError:
        pass
    check("password key", len(key_from_password("TulipCaravan7Zed")), 16)
    for failure in failures:
        print("selftest:", failure)
    print("selftest: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--udp", type=int, metavar="PORT")
    source.add_argument("--tcp", type=int, metavar="PORT")
    source.add_argument("--record", metavar="FILE")
    source.add_argument("--selftest", action="store_true")
    source.add_argument("--bandwidth", type=int, metavar="PORT")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--count", type=int)
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--header-size", type=int, default=12)
    parser.add_argument("--password")
    parser.add_argument("--key")
    parser.add_argument("--checksum-start", type=lambda t: int(t, 0), default=CHECKSUM_START)
    parser.add_argument("--drop", default="")
    parser.add_argument("--no-payload", action="store_true")
    parser.add_argument("--ready", metavar="FILE", help="written once the socket listens")
    parser.add_argument("--source", action="store_true", help="add the sender and arrival time to each line")
    parser.add_argument("--rcvbuf", type=int, default=0, help="TCP receive buffer size in bytes")
    parser.add_argument("--multipath", action="store_true", help="UDP datagrams of the multi-path transport")
    parser.add_argument("--mp-drop", default="", help="multi-path sequence numbers whose first copy is lost")
    parser.add_argument("--limit", type=int, help="bandwidth server: the most kbit/s it reports")
    args = parser.parse_args()
    if args.selftest:
        return selftest()
    if args.bandwidth is not None:
        serve_bandwidth(args.bind, args.bandwidth, args.count, args.timeout, args.ready, args.limit)
        return 0
    key = bytes.fromhex(args.key) if args.key else (key_from_password(args.password) if args.password else None)
    drop = [int(s, 0) for s in args.drop.split(",") if s]
    peer = Peer(key, args.checksum_start, drop, not args.no_payload)
    if args.record:
        try:
            for packet in read_record(args.record, args.header_size):
                peer.packet(packet)
        except ValueError as error:
            peer.emit({"error": str(error)})
            return 1
    elif args.udp is not None:
        multipath = MultiPath(int(t, 0) for t in args.mp_drop.split(",") if t) if args.multipath else None
        receive_udp(peer, args.bind, args.udp, args.count, args.timeout, args.ready, args.source, multipath)
    else:
        receive_tcp(peer, args.bind, args.tcp, args.count, args.timeout, args.ready, args.source, args.rcvbuf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
