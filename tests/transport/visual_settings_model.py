#!/usr/bin/env python3
"""An independent model of the visual-settings choice that follows a
bitrate negotiation, written from its rules alone (it shares no code with
the encoder): which table the input reads, which row a bitrate takes, the
one repeat on the standard-definition table, and the settings the row's
codes give.

Usage: visual_settings_model.py RESOURCES_DIR PROBES_FILE
       visual_settings_model.py --bitrates RESOURCES_DIR

Each line of PROBES_FILE is one choice:
  HDCAPABLE STANDARD STANDARD_HDTV IS_HDTV SDONLY DELAY MOTION BITRATE VBR
For each it prints one line: "none" when no row fits, else the settings
written, as KEY=VALUE words in a fixed order, then "file=NAME" (the table
whose row was applied), "target=KBPS" and "buffer=SECONDS".
With --bitrates it prints the row bitrates of every table, sorted, once
each: the edges a test probes.
"""
import sys
import xml.etree.ElementTree as ElementTree

VALUES = ["VBR", "Resolution", "FrameRate", "KeyFrame", "Deinterlace", "AudioCodec", "AudioChannels",
          "SampleRate", "ODCT", "RecycleIntra", "PreferQuality", "PreferQualityI", "PreferQualityP"]


def number(text, kind):
    try:
        return kind(text.strip())
    except (AttributeError, ValueError):
        return kind(0)


def rows(path):
    """The rows of a table, in document order: keys and values (0 when missing)."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return []
    out = []
    for element in root:
        row = {}
        preset = element.tag == "Preset"
        for key in ("delay", "motion", "bitrate"):
            row[key] = number(element.get(key), int) if preset else 0
        for name in VALUES:
            child = element.find(name)
            text = child.text if child is not None else None
            row[name] = number(text, float if name == "VBR" else int)
        out.append(row)
    return out


def table_name(sd, standard, hdtv):
    if sd:
        return "auto576i" if standard == 2 else "auto480i"
    if hdtv == 0:
        return {0: "auto1080i60", 1: "auto1080psf", 3: "auto1080psf", 4: "auto1080psf",
                2: "auto1080i50"}.get(standard, "auto480i")
    return {0: "auto720p60", 1: "auto1080psf", 3: "auto1080psf", 2: "auto720p50"}.get(standard, "auto480i")


def choose(table, delay, motion, target, vbr):
    chosen = None
    for row in table:
        if row["delay"] != delay or row["motion"] != motion:
            continue
        if vbr != 0 and row["VBR"] > vbr:
            continue
        if chosen is not None and row["bitrate"] > target:
            continue
        chosen = row
    return chosen


RESOLUTION = {0: 3, 1: 2, 2: 1, 3: 0, 4: 4, 5: 5}
FRAME_RATE = {0: 0, 1: 34, 2: 1, 3: 2, 4: 3, 5: 4, 6: 9}
AUDIO = {
    0: [("AudioCodec", 0), ("AAC_full", 1)],
    1: [("AudioCodec", 1), ("SoundChannels", 1), ("Lowbitrate", 0)],
    2: [("AudioCodec", 0), ("AAC_full", 0)],
    3: [("AudioCodec", 1), ("SoundChannels", 1), ("Lowbitrate", 1)],
    4: [("AudioCodec", 2), ("SoundChannels", 1), ("Lowbitrate", 0)],
    5: [("AudioCodec", 2), ("SoundChannels", 1), ("Lowbitrate", 1)],
}


def select(folder, hd_capable, standard, hdtv, is_hdtv, sd_only, delay, motion, bitrate, vbr):
    forced = sd_only
    target = max(bitrate, 64)
    attempt = 0
    while True:
        sd = (not hd_capable) or sd_only or forced
        name = table_name(sd, standard, hdtv)
        row = choose(rows("%s/%s.xml" % (folder, name)), delay, motion, target, vbr)
        if row is None:
            return "none"
        written = {}
        downconvert = 1 if (row["Resolution"] > 199 or forced or sd_only) else 0
        written["downconvert"] = downconvert
        if not forced and attempt == 0 and downconvert == 1:
            forced = True
            attempt = 1
            continue
        code = row["Resolution"] - 200 if row["Resolution"] > 199 else row["Resolution"]
        if code in RESOLUTION:
            written["resolution"] = RESOLUTION[code]
        elif code > 5:
            full = hdtv and is_hdtv and hd_capable and not downconvert
            written["resolution"] = 0 if full else 6
        if row["FrameRate"] in FRAME_RATE:
            written["codecHalfFrameRate"] = FRAME_RATE[row["FrameRate"]]
        for key, value in AUDIO.get(row["AudioCodec"], []):
            written[key] = value
        written["codecMAXIFrameDistance"] = row["KeyFrame"]
        written["codecEnableDeinterlace"] = row["Deinterlace"]
        written["SoundChannels"] = row["AudioChannels"]
        written["AudioSamplingRate"] = row["SampleRate"]
        written["codecEnableOdctF"] = row["ODCT"]
        written["codecRecycleIntraBlock"] = row["RecycleIntra"]
        written["codecPreferQuality"] = row["PreferQuality"]
        if row["PreferQuality"]:
            written["codecPreferQualityI"] = row["PreferQualityI"]
            written["codecPreferQualityP"] = row["PreferQualityP"]
        written["codecAudioOnly"] = 0
        words = ["%s=%d" % (key, written[key]) for key in sorted(written)]
        buffer = vbr if vbr != 0 else row["VBR"]
        words += ["file=%s" % name, "target=%d" % target, "buffer=%.3f" % buffer]
        return " ".join(words)


TABLES = ["auto480i", "auto576i", "auto1080i60", "auto1080i50", "auto1080psf", "auto720p60", "auto720p50"]


def main():
    if sys.argv[1] == "--bitrates":
        found = set()
        for name in TABLES:
            found.update(row["bitrate"] for row in rows("%s/%s.xml" % (sys.argv[2], name)))
        print(" ".join(str(b) for b in sorted(found)))
        return
    folder, probes = sys.argv[1], sys.argv[2]
    with open(probes) as lines:
        for line in lines:
            f = line.split()
            if len(f) != 9:
                continue
            print(select(folder, int(f[0]) != 0, int(f[1]), int(f[2]), int(f[3]) != 0, int(f[4]) != 0,
                         int(f[5]), int(f[6]), int(f[7]), float(f[8])))


if __name__ == "__main__":
    main()
