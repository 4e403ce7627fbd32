#!/usr/bin/env bash
# The media host's DLNA server against MiniDLNA on the same folder of
# generated media, each in the same device namespace (a veth really named
# wlan0), used from a peer namespace by benchmarks/dlna_bench_client.py:
# time from start until every item is listed (fresh index, album art
# included), until every track and photo has album art or a thumbnail and
# each such URL has been fetched once,
# Browse pages of 100 of a folder, of the albums view and of a class Search
# (median and p99), and resident memory after all that.
# The folder: FILES MP3s (default 10,000) in Library/, tagged with 20 tracks
# to an album, each with its album's embedded 300x300 JPEG cover; 200
# 1280x960 JPEG photos in Shots/; 20 short H.264 MP4s in Clips/.
# Needs root, ffmpeg, python3, minidlna (VRX_WITH_BENCH_TOOLS=1
# scripts/install-deps.sh) and a release build (scripts/run.sh makes one).
# Not run by CI.
#   benchmarks/dlna-server-bench.sh [FILES]
# VRX_BENCH_SERVER_CPUS / VRX_BENCH_CLIENT_CPUS (taskset lists, "0-3"): pin
# the servers and the client to separate cores. VRX_BENCH_HOST: another
# build of the host program (an older one, to compare). VRX_BENCH_TRACE=1:
# the client's rounds of waiting for art on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
files=${1:-10000}
photos=200
clips=20
per_album=20
host=${VRX_BENCH_HOST:-$root/build-release/apps/mediahost/vrx_mediahost}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$host" ] || { echo "build first: scripts/run.sh --help" >&2; exit 1; }
command -v minidlnad >/dev/null || { echo "minidlna missing" >&2; exit 1; }
[ "$files" -ge "$per_album" ] || { echo "at least $per_album files" >&2; exit 1; }

server_pin=()
client_pin=()
[ -n "${VRX_BENCH_SERVER_CPUS:-}" ] && server_pin=(taskset -c "$VRX_BENCH_SERVER_CPUS")
[ -n "${VRX_BENCH_CLIENT_CPUS:-}" ] && client_pin=(taskset -c "$VRX_BENCH_CLIENT_CPUS")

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

albums=$(((files + per_album - 1) / per_album))
echo "making $files tracks of $albums albums, $photos photos, $clips videos..." >&2
mkdir -p "$work/media/Library" "$work/media/Shots" "$work/media/Clips" "$work/covers"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 -c:a libmp3lame \
  -id3v2_version 0 -write_xing 0 "$work/one.mp3"
ff -f lavfi -i testsrc=size=300x300:rate=25 -frames:v "$albums" -q:v 4 "$work/covers/%05d.jpg"
ff -f lavfi -i testsrc=size=1280x960:rate=25 -frames:v "$photos" -q:v 4 \
  "$work/media/Shots/shot%04d.jpg"
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi \
  -i sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac \
  -shortest "$work/clip.mp4"
for i in $(seq -w 1 "$clips"); do cp "$work/clip.mp4" "$work/media/Clips/clip$i.mp4"; done
# Tags (ID3v2.3: title, artist, album, track, front cover) before the same
# MPEG audio frames, written directly: ffmpeg per file would take minutes.
python3 - "$work" "$files" "$per_album" <<'PY'
import struct, sys
work, files, per_album = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
audio = open(work + "/one.mp3", "rb").read()
def frame(fid, payload):
    return fid.encode() + struct.pack(">I", len(payload)) + b"\0\0" + payload
def text(fid, value):
    return frame(fid, b"\0" + value.encode("latin-1"))
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
covers = {}
for i in range(files):
    album, track = i // per_album + 1, i % per_album + 1
    if album not in covers:
        covers = {album: open("%s/covers/%05d.jpg" % (work, album), "rb").read()}
    body = (text("TIT2", "Track %02d of %05d" % (track, album)) +
            text("TPE1", "Artist %03d" % (album % 100)) + text("TALB", "Album %05d" % album) +
            text("TRCK", "%d/%d" % (track, per_album)) +
            frame("APIC", b"\0image/jpeg\0\x03\0" + covers[album]))
    with open("%s/media/Library/track%05d.mp3" % (work, i + 1), "wb") as f:
        f.write(b"ID3\x03\0\0" + syncsafe(len(body)) + body + audio)
PY
expect="Library=$files,Shots=$photos,Clips=$clips"

# Resident memory, and its private part (shared library pages left out).
rss_kb() { awk '/^VmRSS:/ {printf "rss_kb=%s ", $2} /^RssAnon:/ {printf "anon_kb=%s", $2}' "/proc/$1/status"; }
client() {
  ip netns exec "$peer" "${client_pin[@]}" /usr/bin/python3 "$root/benchmarks/dlna_bench_client.py" \
    ${VRX_BENCH_TRACE:+--trace} "$@"
}

run_ours() {
  ip netns exec "$dev" "${server_pin[@]}" "$host" --media "$work/media" --state "$work/state" \
    --interface wlan0 >"$work/host.out" 2>"$work/host.err" &
  local pid=$!
  pids+=("$pid")
  local line
  line=$(client http://10.66.0.1:49152/MediaServer/DeviceDescription.xml 900 \
    --expect "$expect" --library Library --albums Music/Albums --art-required Library,Shots)
  echo "tessaryn $line $(rss_kb "$pid")"
  kill -INT "$pid"; wait "$pid" || true
}

run_minidlna() {
  mkdir -p "$work/mdb"
  cat >"$work/minidlna.conf" <<CONF
media_dir=$work/media
db_dir=$work/mdb
log_dir=$work/mdb
port=8200
network_interface=wlan0
inotify=no
friendly_name=Bench reference
CONF
  ip netns exec "$dev" "${server_pin[@]}" minidlnad -f "$work/minidlna.conf" \
    -P "$work/minidlna.pid" -S >"$work/minidlna.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local line
  line=$(client http://10.66.0.1:8200/rootDesc.xml 900 --folders "Browse Folders" \
    --expect "$expect" --library Library --albums Music/Album --art-required Library,Shots)
  echo "minidlna $line $(rss_kb "$pid")"
  kill "$pid"; wait "$pid" || true
}

ours=$(run_ours)
echo "$ours"
theirs=$(run_minidlna)
echo "$theirs"
# Ratios: ours / MiniDLNA (below 1 is better for every figure), and ours
# Search page / ours Browse page.
python3 - "$ours" "$theirs" <<'PY'
import sys
def parse(line):
    if "=" not in line:
        sys.exit("no figures: " + line)
    return {k: float(v) for k, v in (w.split("=") for w in line.split()[1:])}
a, b = parse(sys.argv[1]), parse(sys.argv[2])
for k in ("index_s", "art_s", "browse_median_ms", "browse_p99_ms", "albums_median_ms",
          "albums_p99_ms", "search_median_ms", "search_p99_ms", "rss_kb", "anon_kb"):
    print("%-17s tessaryn/minidlna = %.2f" % (k, a[k] / b[k] if b[k] else float("nan")))
print("%-17s tessaryn search/browse = %.2f" % ("search_median_ms",
                                              a["search_median_ms"] / a["browse_median_ms"]))
PY
