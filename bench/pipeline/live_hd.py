#!/usr/bin/env python3
"""The encoder program live at 1080p: what it delivers, what it costs.

Runs the optimised encoder program (built as scripts/run builds it) on the
built-in test pattern and test tone at 1920x1080, 8 Mbit/s, to the local
test receiver, at 30 and at 60 frames a second, first on a quiet machine
and then with the machine busy (one busy loop pinned to every core but the
receiver's, which only counts what arrives). The encoder and the receiver
are pinned to cores of their own (taskset).

For every second of the measuring window it prints the frames and packets
lost that the receiver counted, the encoder's processor time in that second
(utime + stime of /proc/<pid>/stat, in cores) and its resident memory
(VmRSS); then per run the averages, the processor time by thread, the peak
resident memory (VmHWM) and what was dropped and where, from the encoder's
own log and console. A receiver that falls behind on a loaded machine
reports late and then catches up: its average goes by its own clock, and
the frames the encoder coded (from its status lines) stand beside it.

  capture  frames the test source delivered too late to be taken (the
           capture thread was still busy), video behind the audio dropped
           by the packet queue, frames dropped because the capture ring was
           full;
  Process  frames the video thread dropped (the ring held too much),
           frames Process turned into skipped frames (rate, latency,
           quality) and frames the codec skipped;
  send     packets the receiver missed (sequence numbers).

Usage: bench/pipeline/live_hd.py [options]   (--help lists them)
Environment: BUILD_DIR (default build/release), JOBS (build jobs, 4).
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# "video_standard" of a 1080-line picture by frame rate.
STANDARD = {30: 5, 60: 8}


def build(build_dir, jobs):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF",
                    "-DBUILD_BENCHMARKS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", "kelvarine_encoder",
                    "stream_receiver"], check=True, stdout=subprocess.DEVNULL)


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_settings(path, fps, bitrate, udp_port, panel_port, latency):
    keys = {
        "FirstRunDone": "1",
        "LocalStreaming": "1",
        "SDOnly": "0",
        "SDSignal": "0",
        "downconvert": "0",
        "resolution": "3",
        "video_standard_hdtv": "0",
        "video_standard": str(STANDARD[fps]),
        "TargetBitrate": str(bitrate),
        "BufferSuze": str(latency),
        "udp_port": str(udp_port),
        "PHPENCODER": str(panel_port),
        "LOG": "1",
        "EnableLogDrop": "1",
    }
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
                '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n')
        for k, v in keys.items():
            f.write(f"  <key>{k}</key><string>{v}</string>\n")
        f.write("</dict>\n</plist>\n")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def thread_ticks(pid):
    """Processor ticks by thread name (numbered threads summed: klv-slice0,
    klv-slice1 ... count as klv-slice*; unnamed threads carry the program's
    name)."""
    groups = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue  # the thread ended meanwhile
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        name = re.sub(r"\d+$", "*", name)
        groups[name] = groups.get(name, 0) + int(fields[11]) + int(fields[12])
    return groups


def memory_kb(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                values[line.split(":")[0]] = int(line.split()[1])
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


RECEIVER_LINE = re.compile(r"\[\s*(\d+)s\] packets (\d+) .* video frames (\d+) \(\+(\d+)\) broken (\d+) .* lost (\d+)")


def last_receiver_counts(path):
    """(packets, video frames, broken, lost, the receiver's own second) of
    the receiver's latest line."""
    latest = None
    with open(path, errors="replace") as f:
        for line in f:
            m = RECEIVER_LINE.search(line)
            if m:
                latest = (int(m.group(2)), int(m.group(3)), int(m.group(5)), int(m.group(6)), int(m.group(1)))
    return latest or (0, 0, 0, 0, 0)


LOG_STAMP = re.compile(r"^\[(\d{4})\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d)\]\s?(.*)$")

# Drop lines of the encoder's log, by where the frame was lost.
DROP_KINDS = [
    ("capture", "ring full", re.compile(r"Video CALL BACK Frame dropped")),
    ("Process", "video thread (ring too full)", re.compile(r"DROP FRAME/ENCODER")),
    ("Process", "latency buffer (1)", re.compile(r"Drop frame \(1\)")),
    ("Process", "quality (2)", re.compile(r"Drop frame requested \(2\)")),
    ("Process", "network overflow", re.compile(r"^Drop frame expected")),
    ("Process", "all drops (3)", re.compile(r"Drop frame requested \(3\)")),
    ("Process", "codec skipped a slice (4)", re.compile(r"Drop frame \(4\)")),
]
# Drop lines that go to the console only (no stamp: counted over the run).
CONSOLE_DROP_KINDS = [
    ("capture", "packet queue full", re.compile(r"^video overflow")),
    ("Process", "codec rate/size rule", re.compile(r"Dropped!!!")),
]
# The pipeline's own counters, every few seconds.
STATUS = re.compile(r"Video pipeline status: (.*)")


def log_lines(path):
    """(stamp in seconds since the epoch, text) of every stamped log line."""
    if not os.path.exists(path):
        return []
    lines = []
    with open(path, errors="replace") as f:
        for line in f:
            m = LOG_STAMP.match(line)
            if m:
                lines.append((time.mktime(tuple(int(g) for g in m.groups()[:6]) + (0, 0, -1)), m.group(7)))
    return lines


def status_counters(line):
    return {k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", line)}


def start_busy_loops(spare):
    """One busy loop on every core but the receiver's: the receiver is the
    meter, its counts must not depend on the load."""
    loops = []
    for core in sorted(os.sched_getaffinity(0) - spare):
        loops.append(subprocess.Popen(["taskset", "-c", str(core), "sh", "-c", "while :; do :; done"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return loops


def cores_of(text):
    """The cores of a taskset list such as "0,1" or "4-7"."""
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def stop(process, sig, wait=10):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(wait)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run(args, build_dir, fps, busy):
    work = tempfile.mkdtemp(prefix=f"live_hd_{fps}_{'busy' if busy else 'quiet'}_", dir=args.work_dir)
    udp_port, panel_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    settings = os.path.join(work, "settings.plist")
    write_settings(settings, fps, args.bitrate, udp_port, panel_port, args.latency)
    receiver_out = os.path.join(work, "receiver.txt")
    console = os.path.join(work, "console.txt")
    loops = start_busy_loops(cores_of(args.receiver_cores)) if busy else []
    receiver = subprocess.Popen(
        ["taskset", "-c", args.receiver_cores, os.path.join(build_dir, "tools", "stream_receiver"), "--port",
         str(udp_port), "--size", "1920x1080", "--picture", os.path.join(work, "latest.y4m")],
        stdout=open(receiver_out, "w"), stderr=subprocess.STDOUT)
    encoder = subprocess.Popen(
        ["taskset", "-c", args.encoder_cores, os.path.join(build_dir, "src", "app", "kelvarine_encoder"),
         "--headless", "--settings", settings],
        cwd=work, stdout=open(console, "w"), stderr=subprocess.STDOUT)
    title = f"1080p{fps} {args.bitrate} kbit/s, {'machine busy' if busy else 'quiet machine'}"
    print(f"\n== {title}: encoder on cores {args.encoder_cores}, receiver on {args.receiver_cores} ({work})")
    rows = []
    try:
        time.sleep(args.warmup)
        if encoder.poll() is not None:
            raise RuntimeError(f"the encoder ended during the warm-up (status {encoder.returncode})")
        print(" second  frames  lost  broken  encoder CPU (cores)  VmRSS MB")
        t0 = time.time()
        ticks0 = cpu_ticks(encoder.pid)
        threads0 = thread_ticks(encoder.pid)
        counts0 = last_receiver_counts(receiver_out)
        ticks, counts, clock = ticks0, counts0, time.monotonic()
        for second in range(1, args.seconds + 1):
            time.sleep(max(0.0, clock + 1.0 - time.monotonic()))
            now = time.monotonic()
            t, c = cpu_ticks(encoder.pid), last_receiver_counts(receiver_out)
            rss, _ = memory_kb(encoder.pid)
            cores = (t - ticks) / CLOCK_TICKS / (now - clock)
            row = (second, c[1] - counts[1], c[3] - counts[3], c[2] - counts[2], cores, rss / 1024)
            rows.append(row)
            print(" %6d  %6d  %4d  %6d  %19.2f  %8.0f" % row)
            ticks, counts, clock = t, c, now
        t1 = time.time()
        window = t1 - t0
        rss, hwm = memory_kb(encoder.pid)
        threads1 = thread_ticks(encoder.pid)
        total_cores = (ticks - ticks0) / CLOCK_TICKS / window
        frames = counts[1] - counts0[1]
        # The receiver's own clock: a receiver that fell behind reports late
        # and then catches up.
        receiver_seconds = counts[4] - counts0[4] or window
    finally:
        for loop in loops:
            stop(loop, signal.SIGKILL)
        stop(encoder, signal.SIGTERM)
        stop(receiver, signal.SIGINT)
    stamped = log_lines(os.path.join(work, "dirovurav_log.txt"))
    lines = [text for stamp, text in stamped if t0 <= stamp <= t1]
    drops = {}
    for line in lines:
        for place, what, pattern in DROP_KINDS:
            if pattern.search(line):
                drops[(place, what)] = drops.get((place, what), 0) + 1
    console_drops = {}
    with open(console, errors="replace") as f:
        for line in f:
            for place, what, pattern in CONSOLE_DROP_KINDS:
                if pattern.search(line):
                    console_drops[(place, what)] = console_drops.get((place, what), 0) + 1
    # The pipeline's counters between two of its status lines: the last one
    # before the window (or else the first within it) and the last within.
    statuses = [(stamp, status_counters(m.group(1))) for stamp, m in
                ((stamp, STATUS.search(text)) for stamp, text in stamped) if m and stamp <= t1]
    before = [s for s in statuses if s[0] <= t0][-1:] or [s for s in statuses if s[0] > t0][:1]
    before, within = (before[0] if before else None), (statuses[-1] if statuses else None)
    result = {
        "title": title, "frames_per_s": frames / receiver_seconds, "lost": counts[3] - counts0[3],
        "broken": counts[2] - counts0[2], "cores": total_cores, "rss_mb": rss / 1024, "hwm_mb": hwm / 1024,
        "drops": drops, "console_drops": console_drops, "work": work,
    }
    if before and within and within[0] > before[0]:
        result["status"] = {k: v - before[1].get(k, 0) for k, v in within[1].items()}
        result["status_seconds"] = within[0] - before[0]
        result["encoded_per_s"] = result["status"].get("encoded", 0) / result["status_seconds"]
    print(f" average: {result['frames_per_s']:.1f} frames/s, {result['lost']} packets lost, "
          f"{result['broken']} frames broken, encoder {total_cores:.2f} cores, "
          f"VmRSS {result['rss_mb']:.0f} MB, VmHWM {result['hwm_mb']:.0f} MB")
    print(" encoder CPU by thread (cores; threads of the libraries and the shell carry the program's name):")
    by_thread = {name: (t - threads0.get(name, 0)) / CLOCK_TICKS / window for name, t in threads1.items()}
    for name, cores in sorted(by_thread.items(), key=lambda item: -item[1]):
        if cores >= 0.005:
            print(f"   {name:<16} {cores:5.2f}")
    print_drops(result)
    return result


def print_drops(result):
    print(" dropped (encoder log, within the window):")
    if "status" in result:
        s = result["status"]
        print("   over the %.0f s between the pipeline's status lines:" % result["status_seconds"])
        print("   capture: %d late at the source, %d behind the audio, %d ring full (of %d captured)" %
              (s.get("late", 0), s.get("behind_audio", 0), s.get("ring_full", 0), s.get("captured", 0)))
        print("   Process: %d dropped by the video thread, %d sent as skipped frames (of %d encoded, %.1f a second)" %
              (s.get("thread_dropped", 0), s.get("skipped", 0), s.get("encoded", 0),
               s.get("encoded", 0) / result["status_seconds"]))
    listed = False
    for (place, what), n in sorted(result["drops"].items()):
        print(f"   {place}: {what}: {n} log lines")
        listed = True
    for (place, what), n in sorted(result["console_drops"].items()):
        print(f"   {place}: {what}: {n} console lines (whole run)")
        listed = True
    if not listed and "status" not in result:
        print("   none logged")
    print(f"   send: {result['lost']} packets lost at the receiver")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rates", default="30,60", help="frame rates to run (30, 60)")
    parser.add_argument("--seconds", type=int, default=20, help="measuring window per run")
    parser.add_argument("--warmup", type=float, default=12, help="seconds before the window")
    parser.add_argument("--bitrate", type=int, default=8000, help="kbit/s")
    parser.add_argument("--latency", type=int, default=3, help="the encoder's latency (BufferSuze), seconds")
    parser.add_argument("--encoder-cores", default="0,1", help="taskset list of the encoder")
    parser.add_argument("--receiver-cores", default="6,7", help="taskset list of the receiver")
    parser.add_argument("--load", choices=["both", "quiet", "busy"], default="both")
    parser.add_argument("--no-build", action="store_true", help="use the build as it is")
    parser.add_argument("--work-dir", default=None, help="where the runs' folders go (default: temporary)")
    args = parser.parse_args()
    build_dir = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build", "release")))
    if not args.no_build:
        build(build_dir, int(os.environ.get("JOBS", "4")))
    results = []
    for fps in [int(r) for r in args.rates.split(",")]:
        if fps not in STANDARD:
            sys.exit(f"live_hd: no 1080-line standard at {fps} frames/s (30 or 60)")
        for busy in {"both": [False, True], "quiet": [False], "busy": [True]}[args.load]:
            results.append(run(args, build_dir, fps, busy))
    print("\n== summary")
    print(" frames/s: decoded by the receiver (its own clock) / coded by the encoder (its status lines)")
    print(" run                                        frames/s        lost  cores   VmRSS  VmHWM (MB)")
    for r in results:
        encoded = "%5.1f" % r["encoded_per_s"] if "encoded_per_s" in r else "    -"
        print(f" {r['title']:<42} {r['frames_per_s']:6.1f} /{encoded} {r['lost']:6d} {r['cores']:6.2f} "
              f"{r['rss_mb']:7.0f} {r['hwm_mb']:6.0f}")


if __name__ == "__main__":
    main()
