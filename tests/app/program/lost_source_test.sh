#!/usr/bin/env bash
# The encoder program capturing a file source that is cut short and then
# removed while it streams: the capture reports the loss, the supervisor's
# lost-device recovery restarts the encoder, the default device (the
# built-in test pattern) takes the lost file's place, and the stream comes
# back. The log says what happened. Every wait is bounded.
#
#   lost_source_test.sh ENCODER STREAM_RECEIVER
# Exit 77 (skipped) without ffmpeg, or when a camera is present (the file's
# place in the device list would differ).
set -euo pipefail
encoder=${1:?encoder program}
receiver=${2:?stream_receiver program}
command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed (scripts/setup installs it)"; exit 77; }
compgen -G "/dev/video*" >/dev/null && { echo "SKIP: a camera is listed before the file source"; exit 77; }
work=$(mktemp -d)
encoder_pid=
receiver_pid=
cleanup() {
  [[ -n "$encoder_pid" ]] && kill -KILL "$encoder_pid" 2>/dev/null || true
  [[ -n "$receiver_pid" ]] && kill -INT "$receiver_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -E "Capture|capture|lost|Restart" "$work/console.txt" | tail -n 30 >&2 || true
  tail -n 3 "$work/receiver.txt" >&2 || true
  exit 1
}

clip="$work/clip.y4m"
ffmpeg -v error -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -frames:v 30 -pix_fmt yuv420p -y "$clip"
read -r udp tcp < <(python3 <<'PY'
import socket
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM); t.bind(("127.0.0.1", 0))
print(u.getsockname()[1], t.getsockname()[1])
PY
)
# The device list: the test pattern, then the file; the file is chosen
# (position 2) without the automatic choice of the built-in camera.
cat >"$work/settings.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>udp_port</key><integer>$udp</integer>
	<key>PHPENCODER</key><integer>$tcp</integer>
	<key>SDOnly</key><integer>1</integer>
	<key>useAVF</key><integer>1</integer>
	<key>autoAPI</key><integer>0</integer>
	<key>global3</key><integer>2</integer>
</dict>
</plist>
PLIST

"$receiver" --port "$udp" --size 720x480 --picture "$work/latest.y4m" >"$work/receiver.txt" 2>&1 &
receiver_pid=$!
(cd "$work" && KELVARINE_CAPTURE_FILES="$clip" exec "$encoder" --headless --settings "$work/settings.plist") \
  >"$work/console.txt" 2>&1 &
encoder_pid=$!

frames() { sed -n 's/.*video frames \([0-9]*\) .*/\1/p' "$work/receiver.txt" | tail -n 1; }
wait_frames() {  # at least $1 frames decoded, within $2 half-seconds
  for ((i = 0; i < $2; i++)); do
    local f
    f=$(frames)
    [[ "$f" =~ ^[0-9]+$ ]] && ((f >= $1)) && return 0
    kill -0 "$encoder_pid" 2>/dev/null || fail "the encoder ended"
    sleep 0.5
  done
  return 1
}
wait_frames 10 480 || fail "the file source never streamed"
grep -q "Opening AVF device: file:$clip" "$work/console.txt" || fail "the file was not the source"

# Cut short, then gone.
: >"$clip"
rm -f "$clip"
for ((i = 0; i < 480; i++)); do
  grep -q "Capture device file:$clip was lost; the default device Test Pattern serves" "$work/console.txt" && break
  sleep 0.5
done
grep -q "Capture source failed: clip.y4m: " "$work/console.txt" || fail "the loss is not in the log"
grep -q "was lost; the default device Test Pattern serves" "$work/console.txt" || fail "no recovery onto the test pattern"
after=$(frames)
wait_frames $((after + 30)) 480 || fail "the stream did not come back"

kill -TERM "$encoder_pid"
for ((i = 0; i < 600; i++)); do
  kill -0 "$encoder_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$encoder_pid" 2>/dev/null && fail "no exit within 60 s of SIGTERM"
wait "$encoder_pid" || fail "exit status $?"
encoder_pid=
grep -q "Capture source failed" "$work/dirovurav_log.txt" || fail "the log file does not say what happened"
echo "PASS: the lost file source was replaced by the test pattern and the stream came back ($(frames) frames)"
