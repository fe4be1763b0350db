#!/usr/bin/env bash
# The multi-path engine at 50 Mbit/s over two veth paths, bonding under
# 5 % loss on one path and a cut path, and raw Ethernet frames against a
# UDP socket at 100 Mbit/s, between the harness's two network namespaces.
# KLV_BENCH_FILTER chooses among them (a --benchmark_filter pattern).
#
#   bench/transport/multipath_rate.sh [BUILD_DIR]
#
# BUILD_DIR (default build/bench) is an optimised build without sanitizers;
# the script configures it and builds bench_transport when needed. Needs
# root for the network namespaces (the harness says so and exits 77).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSANITIZE= -DBUILD_BENCHMARKS=ON &&
       cmake --build "$build" -j 3 --target bench_transport; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "multipath_rate: the benchmark did not build" >&2
  exit 1
fi
export KLV_BENCH="$build/bench/bench_transport"
"$root/tests/peers/netns_harness.sh" --pairs 2 -- bash -c '
  set -eu
  # The decoder address is reachable over the second link too; the flows
  # keep to their own links.
  e2=$(ip -n "$KLV_NS_ENC" -o -4 addr show | awk -v a="$KLV_ENC_ADDR2/24" "\$4 == a { sub(/@.*/, \"\", \$2); print \$2 }")
  ip -n "$KLV_NS_ENC" route add "$KLV_DEC_ADDR1/32" dev "$e2"
  ip netns exec "$KLV_NS_ENC" "$KLV_BENCH" --benchmark_filter="${KLV_BENCH_FILTER:-BM_MultiPathEngine|BM_BondingUnderLossAndCut|BM_RawEthernetVsSocket}"
'
