#!/usr/bin/env bash
# Send thread on a real path: packets per second and the send thread's CPU
# share at 20 and 100 Mbit/s of 1316-byte payloads, FEC and AES on and off,
# each packet by packet and batched (one sendmmsg per pacing window),
# from the encoder namespace to the decoder peer over a veth pair.
#
#   bench/transport/send_thread_rate.sh [BUILD_DIR [BENCHMARK_ARGS...]]
#
# for example, the batching figure five times over:
#   bench/transport/send_thread_rate.sh build/bench \
#     --benchmark_filter='mbit:100/fec:1/aes:1' --benchmark_repetitions=5
#
# BUILD_DIR (default build/bench) is an optimised build without sanitizers;
# the script configures it and builds bench_transport when needed. Needs
# root for the network namespaces (the harness says so and exits 77).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- --benchmark_filter=BM_SendThreadToPeer
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSANITIZE= -DBUILD_BENCHMARKS=ON &&
       cmake --build "$build" -j 3 --target bench_transport; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "send_thread_rate: the benchmark did not build" >&2
  exit 1
fi
export KLV_BENCH="$build/bench/bench_transport" KLV_PEER="$root/tests/peers/decoder_peer.py"
"$root/tests/peers/netns_harness.sh" -- bash -c '
  set -eu
  # The peer takes every packet apart (without the key: it only counts
  # the encrypted ones); its lines are not needed here.
  ip netns exec "$KLV_NS_DEC" python3 "$KLV_PEER" --udp 1770 --bind "$KLV_DEC_ADDR1" --no-payload \
      --timeout 10 >/dev/null 2>&1 &
  peer=$!
  sleep 0.5
  ip netns exec "$KLV_NS_ENC" "$KLV_BENCH" "$@"
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
' send_thread_rate "$@"
