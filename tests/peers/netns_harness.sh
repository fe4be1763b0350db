#!/usr/bin/env bash
# Network-namespace harness for transport tests: makes an encoder and a
# decoder namespace joined by one or two veth pairs with private addresses
# of its own, runs a command, and removes everything on exit (trap).
#
#   tests/peers/netns_harness.sh [--pairs 1|2] -- COMMAND [ARGS...]
#
# COMMAND runs in the host namespace with these in its environment; it
# enters a namespace with "ip netns exec $KLV_NS_DEC ...":
#   KLV_NS_ENC, KLV_NS_DEC              the two namespaces
#   KLV_ENC_ADDR1, KLV_DEC_ADDR1        first pair (10.213.1.1 / 10.213.1.2)
#   KLV_ENC_ADDR2, KLV_DEC_ADDR2        second pair with --pairs 2 (10.213.2.x)
# Traffic stays inside the two namespaces: nothing is routed out of them.
#
# Exit status: COMMAND's, or 77 (with a line saying why) when namespaces
# cannot be made here: not root, no "ip" tool, or the kernel refuses.
set -u

pairs=1
if [[ "${1:-}" == --pairs ]]; then
  pairs=${2:-}
  shift 2
fi
if [[ "${1:-}" == -- ]]; then shift; fi
if [[ $# -eq 0 || ( "$pairs" != 1 && "$pairs" != 2 ) ]]; then
  echo "usage: $0 [--pairs 1|2] -- COMMAND [ARGS...]" >&2
  exit 2
fi

skip() {
  echo "netns harness: skipped: $*" >&2
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "network namespaces need root"
command -v ip >/dev/null || skip "the ip tool (iproute2) is not installed"

tag="klv$$"
enc="${tag}_enc"
dec="${tag}_dec"

cleanup() {
  # Deleting a namespace deletes the veth ends inside it, and so the pair.
  ip netns del "$enc" 2>/dev/null
  ip netns del "$dec" 2>/dev/null
  for i in 1 2; do ip link del "${tag}e$i" 2>/dev/null; done
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$enc" 2>/dev/null || skip "the kernel refused a new network namespace"
ip netns add "$dec" 2>/dev/null || skip "the kernel refused a second network namespace"
for ns in "$enc" "$dec"; do ip -n "$ns" link set lo up || skip "loopback in $ns"; done
for i in $(seq 1 "$pairs"); do
  ip link add "${tag}e$i" type veth peer name "${tag}d$i" 2>/dev/null || skip "veth pairs are not available"
  ip link set "${tag}e$i" netns "$enc"
  ip link set "${tag}d$i" netns "$dec"
  ip -n "$enc" addr add "10.213.$i.1/24" dev "${tag}e$i"
  ip -n "$dec" addr add "10.213.$i.2/24" dev "${tag}d$i"
  ip -n "$enc" link set "${tag}e$i" up
  ip -n "$dec" link set "${tag}d$i" up
  export "KLV_ENC_ADDR$i=10.213.$i.1" "KLV_DEC_ADDR$i=10.213.$i.2"
done
export KLV_NS_ENC="$enc" KLV_NS_DEC="$dec"

"$@"
