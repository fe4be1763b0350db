#!/usr/bin/env bash
# The encoder program with a settings file written as a plist tool or a
# person writes it: the ports as <integer>, switches as <true/>/<false/>,
# the decoder on another loopback address, a value of a kind no setting
# holds. The stream must arrive on that address and port, the web panel
# answer on its port, the file keep every value it held (no first-run
# seeding over it), and the ignored value be named on the console and in
# the log. Every wait is bounded; SIGTERM ends the program with status 0.
#
#   integer_ports_test.sh ENCODER STREAM_RECEIVER
set -euo pipefail
encoder=${1:?encoder program}
receiver=${2:?stream_receiver program}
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
  echo "--- console (last lines)" >&2
  tail -n 40 "$work/console.txt" >&2 || true
  echo "--- receiver (last lines)" >&2
  tail -n 5 "$work/receiver.txt" >&2 || true
  exit 1
}

decoder=127.0.0.5
read -r udp tcp < <(python3 - "$decoder" <<'PY'
import socket, sys
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind((sys.argv[1], 0))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM); t.bind(("127.0.0.1", 0))
print(u.getsockname()[1], t.getsockname()[1])
PY
)

cat >"$work/settings.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>udp_port</key>
	<integer>$udp</integer>
	<key>PHPENCODER</key>
	<integer>$tcp</integer>
	<key>DecoderIP</key>
	<string>$decoder</string>
	<key>LocalStreaming</key>
	<false/>
	<key>SDOnly</key>
	<true/>
	<key>RecordFolder</key>
	<string>$work</string>
	<key>OldPresetList</key>
	<array>
		<string>kept as it is</string>
	</array>
</dict>
</plist>
PLIST

"$receiver" --bind "$decoder" --port "$udp" --size 720x480 --picture "$work/latest.y4m" >"$work/receiver.txt" 2>&1 &
receiver_pid=$!
(cd "$work" && exec "$encoder" --headless --settings "$work/settings.plist") >"$work/console.txt" 2>&1 &
encoder_pid=$!

# The receiver's once-a-second line: "[ Ns] packets P (+p) ... video frames F (+f) ...".
frames() { sed -n 's/.*video frames \([0-9]*\) .*/\1/p' "$work/receiver.txt" | tail -n 1; }
# Start-up under the sanitizers on a shared machine takes a while; the
# bound only ends a run that never streams.
for ((i = 0; i < 480; i++)); do
  [[ "$(frames)" =~ ^[0-9]+$ ]] && (($(frames) >= 10)) && break
  kill -0 "$encoder_pid" 2>/dev/null || fail "the encoder ended early"
  sleep 0.5
done
[[ "$(frames)" =~ ^[0-9]+$ ]] && (($(frames) >= 10)) || fail "no stream decoded on $decoder:$udp"

reply=$(python3 - "$tcp" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
s.sendall(b"get::port")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.decode())
PY
)
[[ "$reply" == "result=$udp" ]] || fail "the panel on port $tcp answered [$reply]"

kill -TERM "$encoder_pid"
status=
for ((i = 0; i < 600; i++)); do
  if ! kill -0 "$encoder_pid" 2>/dev/null; then
    wait "$encoder_pid" && status=0 || status=$?
    break
  fi
  sleep 0.1
done
[[ -n "$status" ]] || fail "no exit within 60 s of SIGTERM"
encoder_pid=
[[ "$status" == 0 ]] || fail "exit status $status"

python3 - "$work/settings.plist" "$decoder" "$udp" <<'PY' || fail "the settings file lost a value it held"
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    d = plistlib.load(f)
assert d["DecoderIP"] == sys.argv[2], d.get("DecoderIP")
assert d["LocalStreaming"] is False, d.get("LocalStreaming")
assert d["udp_port"] == int(sys.argv[3]), d.get("udp_port")
assert d["OldPresetList"] == ["kept as it is"], d.get("OldPresetList")
assert "FirstRunDone" not in d
PY
grep -q "LocalStreaming is set" "$work/console.txt" && fail "the stream was redirected to 127.0.0.1"
for out in "$work/console.txt" "$work/dirovurav_log.txt"; do
  grep -q '"OldPresetList" in .* holds an array; ignored' "$out" || fail "$(basename "$out") does not name the ignored value"
done
echo "PASS: streamed to $decoder:$udp ($(frames) frames), panel on $tcp, settings kept"
