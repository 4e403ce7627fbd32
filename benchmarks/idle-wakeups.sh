#!/usr/bin/env bash
# How often an idle media host wakes: the host serves a small folder in a
# network namespace of its own (a veth really named wlan0, its peer in a
# second namespace) and, once it has announced itself, the context switches
# (voluntary and involuntary) of every thread are counted over a window
# that starts just after an SSDP announcement round. An idle host should
# show none between announcements; the NOTIFYs heard in the peer namespace
# during the window are printed too, so a window longer than the
# announcement period can be told apart. Also prints the thread count and
# the memory (address space, RSS, PSS, private).
# Needs root and a build of the host (default build-release, as
# scripts/run.sh makes it; VRX_MEDIAHOST=PATH names another). Not run by CI.
#   benchmarks/idle-wakeups.sh [SECONDS] [-- HOST OPTIONS...]
# e.g. benchmarks/idle-wakeups.sh 60 -- --listen all
# VRX_IDLE_CLIENT=1 lets a client fetch a few things before the window.
# A window over five minutes (660 s ends before the first renewal round)
# also shows Boost.Asio's reactors: one that has ever waited for a timer
# re-arms its timer descriptor at most five minutes ahead, so each I/O
# thread that served the client wakes every five minutes from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
window=60
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  window=$1
  shift
fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
host_options=("$@")
host=${VRX_MEDIAHOST:-$root/build-release/apps/mediahost/vrx_mediahost}
# Time for the start-up rounds (byebye, then two alive rounds) to pass.
settle=${VRX_IDLE_SETTLE:-2}
[[ $window =~ ^[0-9]+$ ]] && [ "$window" -gt 0 ] || { echo "SECONDS: a whole number" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$host" ] || { echo "no host program at $host (scripts/run.sh --help builds one)" >&2; exit 1; }

work=$(mktemp -d /tmp/vrx_idlewake.XXXXXX)
dev=vrxidle-dev.$$
peer=vrxidle-peer.$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ip netns del "$dev" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  case "$work" in /tmp/vrx_idlewake.*) rm -rf --one-file-system "$work" ;; esac
}
trap cleanup EXIT

ip netns add "$dev"
ip netns add "$peer"
ip link add wlan0 netns "$dev" type veth peer name peer0 netns "$peer"
ip -n "$dev" addr add 10.67.0.1/24 dev wlan0
ip -n "$peer" addr add 10.67.0.2/24 dev peer0
for ns in "$dev" "$peer"; do ip -n "$ns" link set lo up; done
ip -n "$dev" link set wlan0 up
ip -n "$peer" link set peer0 up

bash "$root/apps/mediahost/make-demo-media.sh" "$work/media" >/dev/null 2>&1

# Every SSDP NOTIFY heard on the peer's side, one line each: the time and
# the NTS value.
ip netns exec "$peer" python3 - "$work/notify.log" <<'PY' &
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 1900))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("10.67.0.2")))
with open(sys.argv[1], "a", buffering=1) as log:
    while True:
        data = s.recv(65536).decode("latin-1")
        if data.startswith("NOTIFY"):
            nts = next((l.split(":", 1)[1].strip() for l in data.split("\r\n")
                        if l.lower().startswith("nts:")), "?")
            age = next((l.split("=", 1)[1].strip() for l in data.split("\r\n")
                        if l.lower().startswith("cache-control:") and "=" in l), "-")
            log.write("%.3f %s %s\n" % (time.time(), nts, age))
PY
pids+=("$!")

ip netns exec "$dev" "$host" --media "$work/media" --state "$work/state" --interface wlan0 \
  "${host_options[@]}" >"$work/host.out" 2>"$work/host.err" &
pid=$!
pids+=("$pid")
for _ in $(seq 1 600); do
  grep -q "press Ctrl-C to stop" "$work/host.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/host.out" "$work/host.err" >&2; exit 1; }
  sleep 0.1
done
grep -q "press Ctrl-C to stop" "$work/host.out" || { echo "the host did not come up" >&2; exit 1; }

# VRX_IDLE_CLIENT=1: a client comes and goes first (the description, a
# whole file, a range), so the window shows what its visit leaves armed.
if [ "${VRX_IDLE_CLIENT:-0}" = 1 ]; then
  description=$(grep -o 'http://[^ ]*DeviceDescription.xml' "$work/host.out" | head -1)
  media=$(grep -o 'http://10.67.0.1:[0-9]*/' "$work/host.out" | head -1)
  for url in "$description" "${media}clip.avi" "${media}music/tone.mp3"; do
    ip netns exec "$peer" curl -s -o /dev/null --max-time 10 "$url" || true
  done
  ip netns exec "$peer" curl -s -o /dev/null --max-time 10 -r 0-99 "${media}clip.avi" || true
fi

# The window starts once the start-up rounds are over: no NOTIFY for
# `settle` seconds.
notifies() { wc -l <"$work/notify.log" 2>/dev/null || echo 0; }
heard=$(notifies)
for _ in $(seq 1 60); do
  sleep "$settle"
  now=$(notifies)
  [ "$now" -eq "$heard" ] && break
  heard=$now
done
max_age=$(awk 'END {print $3}' "$work/notify.log" 2>/dev/null)

# tid name voluntary involuntary, for every thread alive now.
switches() {
  local t
  for t in /proc/"$pid"/task/*; do
    awk -v tid="${t##*/}" -v name="$(cat "$t/comm" 2>/dev/null)" '
      /^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2}
      END {if (v != "") print tid, name, v, n}' "$t/status" 2>/dev/null || true
  done
}
switches >"$work/before"
heard=$(notifies)
start=$(date +%s.%N)
sleep "$window"
switches >"$work/after"
heard_during=$(( $(notifies) - heard ))
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')

echo "host: $host ${host_options[*]}"
echo "window: ${took} s, NOTIFYs heard during it: $heard_during (max-age ${max_age:-?} s;" \
  "alive rounds come every 40 % of it)"
printf '%-8s %-16s %10s %12s %8s\n' tid name voluntary involuntary wchan
awk -v pidfile="$work/before" '
  FNR == NR {v[$1] = $3; n[$1] = $4; next}
  { dv = $3 - (($1 in v) ? v[$1] : 0); dn = $4 - (($1 in n) ? n[$1] : 0)
    tv += dv; tn += dn
    printf "%-8s %-16s %10d %12d\n", $1, $2, dv, dn }
  END { printf "total%29d %12d  (%d threads)\n", tv, tn, FNR }' "$work/before" "$work/after" |
  while read -r line; do
    tid=${line%% *}
    if [ -r "/proc/$pid/task/$tid/wchan" ]; then
      echo "$line $(cat "/proc/$pid/task/$tid/wchan" 2>/dev/null)"
    else
      echo "$line"
    fi
  done
awk '/^VmRSS:/ {r=$2} /^VmSize:/ {v=$2} END {printf "vsz_kb=%s rss_kb=%s ", v, r}' "/proc/$pid/status"
awk '/^Pss:/ {p=$2} /^Private_Clean:/ {pc=$2} /^Private_Dirty:/ {pd=$2}
     END {printf "pss_kb=%s private_kb=%s\n", p, pc + pd}' "/proc/$pid/smaps_rollup"
kill -INT "$pid"
wait "$pid" || true
