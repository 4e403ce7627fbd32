#!/usr/bin/env bash
# The media host's DLNA server against MiniDLNA on the same folder of
# generated media files (default 10,000 MP3s in one folder), each in the
# same device namespace (a veth really named wlan0), browsed from a peer
# namespace: time from start until Browse lists every item (fresh index),
# Browse pages of 100 (median and p99) and resident memory after browsing.
# Needs root, ffmpeg, minidlna (VRX_WITH_BENCH_TOOLS=1 scripts/install-deps.sh)
# and a release build (scripts/run.sh makes one). Not run by CI.
#   benchmarks/dlna-server-bench.sh [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
files=${1:-10000}
host=$root/build-release/apps/mediahost/vrx_mediahost
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$host" ] || { echo "build first: scripts/run.sh --help" >&2; exit 1; }
command -v minidlnad >/dev/null || { echo "minidlna missing" >&2; exit 1; }

work=$(mktemp -d /tmp/vrx_dlnabench.XXXXXX)
dev=vrxdlnab-dev.$$
peer=vrxdlnab-peer.$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ip netns del "$dev" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  case "$work" in /tmp/vrx_dlnabench.*) rm -rf --one-file-system "$work" ;; esac
}
trap cleanup EXIT

ip netns add "$dev"
ip netns add "$peer"
ip link add wlan0 netns "$dev" type veth peer name peer0 netns "$peer"
ip -n "$dev" addr add 10.66.0.1/24 dev wlan0
ip -n "$peer" addr add 10.66.0.2/24 dev peer0
for ns in "$dev" "$peer"; do ip -n "$ns" link set lo up; done
ip -n "$dev" link set wlan0 up
ip -n "$peer" link set peer0 up

echo "making $files media files..." >&2
mkdir -p "$work/media/Music"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 \
  -c:a libmp3lame "$work/one.mp3"
for i in $(seq -w 1 "$files"); do cp "$work/one.mp3" "$work/media/Music/track$i.mp3"; done

# Resident memory, and its private part (shared library pages left out).
rss_kb() { awk '/^VmRSS:/ {printf "rss_kb=%s ", $2} /^RssAnon:/ {printf "anon_kb=%s", $2}' "/proc/$1/status"; }
client() { ip netns exec "$peer" /usr/bin/python3 "$root/benchmarks/dlna_bench_client.py" "$@"; }

run_ours() {
  ip netns exec "$dev" "$host" --media "$work/media" --state "$work/state" --interface wlan0 \
    >"$work/host.out" 2>"$work/host.err" &
  local pid=$!
  pids+=("$pid")
  local line
  line=$(client http://10.66.0.1:49152/MediaServer/DeviceDescription.xml "$files" 600)
  echo "tessaryn $line $(rss_kb "$pid")"
  kill -INT "$pid"; wait "$pid" || true
}

run_minidlna() {
  mkdir -p "$work/mdb"
  cat >"$work/minidlna.conf" <<CONF
media_dir=A,$work/media
db_dir=$work/mdb
log_dir=$work/mdb
port=8200
network_interface=wlan0
inotify=no
friendly_name=Bench reference
CONF
  ip netns exec "$dev" minidlnad -f "$work/minidlna.conf" -P "$work/minidlna.pid" -S \
    >"$work/minidlna.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local line
  line=$(client http://10.66.0.1:8200/rootDesc.xml "$files" 600)
  echo "minidlna $line $(rss_kb "$pid")"
  kill "$pid"; wait "$pid" || true
}

ours=$(run_ours)
theirs=$(run_minidlna)
echo "$ours"
echo "$theirs"
# Ratios: ours / MiniDLNA (below 1 is better for every figure).
python3 - "$ours" "$theirs" <<'PY'
import sys
def parse(line):
    return {k: float(v) for k, v in (w.split("=") for w in line.split()[1:])}
a, b = parse(sys.argv[1]), parse(sys.argv[2])
for k in ("ready_s", "median_ms", "p99_ms", "rss_kb", "anon_kb"):
    print("%-10s tessaryn/minidlna = %.2f" % (k, a[k] / b[k] if b[k] else float("nan")))
PY
