#!/usr/bin/env bash
# Attack benchmark of the UPnP surface: the media host program
# (apps/mediahost: SSDP on 1900, description, control and eventing on
# 49152 or the next free port) against MiniDLNA (Debian's minidlna, its
# configured port 8200) on the same folder of generated MP3s, in one run.
# Each attack comes from a hostile host on the same link; meanwhile a
# normal client fetches the device description.
#
# Run from anywhere inside the repository, as root (network namespaces;
# not part of CI; about two and a half minutes):
#
#   bash benchmarks/upnp-attack.sh
#
# What it measures (MiB = 2^20 bytes; "ours / MiniDLNA" ratios at the end,
# below 1 is better for every figure but the counts of subscriptions
# accepted, shown to tell what the others mean):
#   (1) SSDP: VRX_ATTACK_SSDP_COUNT `ssdp:all` M-SEARCHes (MX 1, the shortest
#       valid form, 94 bytes, as an attacker would send them) spread
#       evenly over VRX_ATTACK_SSDP_SECONDS, sent to 239.255.255.250:1900 from
#       one socket of the attacking host; the answers are read at that socket
#       until 3 s after the last search. Figure: UDP payload bytes received
#       at the flooding socket per payload byte sent (datagrams the socket
#       dropped are counted and shown; the veth's own byte counters for the
#       same window are shown as well, but include the probe's traffic and
#       any announcements, headers included).
#   (2) Subscriptions: VRX_ATTACK_SUBS SUBSCRIBEs to ContentDirectory's
#       eventSubURL (from the description), one connection each,
#       VRX_ATTACK_SUB_WORKERS at once, each with `TIMEOUT: Second-infinite`
#       and its own CALLBACK path on the attacking host's own address (MiniDLNA
#       takes only a callback on the requester's address), port 47002, where a
#       listener with a backlog of 0 never accepts: once its queue holds one
#       connection the kernel drops every further SYN, so each delivery waits
#       out its SYN retries. After VRX_ATTACK_SETTLE_SECONDS a file is added to
#       the media folder (both servers watch it with inotify), so each device
#       fans out a content change to every subscriber;
#       VRX_ATTACK_FANOUT_SECONDS later the phase ends. Figures: peak
#       descriptors (count of /proc/PID/fd) and peak Rss/Pss
#       (/proc/PID/smaps_rollup), summed over the server's processes, sampled
#       every 0.1 s through the phase, and the growth of private memory
#       (RssAnon in /proc/PID/status: Pss also moves with what other
#       processes share); the descriptors at the content change
#       and the most after it (the fan-out); subscriptions accepted and the
#       TIMEOUTs granted (in the raw lines).
#   (3) Large bodies: VRX_ATTACK_BODY_CONNS connections at once each POST a
#       Browse to ContentDirectory's controlURL with Content-Length
#       VRX_ATTACK_BODY_BYTES and send the whole body as fast as the server
#       reads it; for VRX_ATTACK_BODY_SECONDS each connection the server
#       answers or ends is replaced by a new one; once the bodies under way
#       are sent, the open ones stay open VRX_ATTACK_BODY_HOLD seconds,
#       sending nothing. Figures: peak Pss and VmHWM (the kernel's peak of
#       Rss), the growth of private memory (RssAnon) above the phase's start
#       (sampled every 0.1 s), and what of it is still held 3 s after the
#       connections closed (memory returned or not).
#   (4) During each phase (and once idle, 200 fetches) a normal client on
#       its own address fetches the device description (LOCATION from an
#       M-SEARCH) on a fresh connection every VRX_ATTACK_PROBE_INTERVAL
#       seconds: p50/p99 in ms; a fetch that fails or takes over 2 s counts
#       as 2 s. Goal: under 10 ms at p99.
# Every server is started afresh for each phase, so no phase runs in the
# aftermath of another.
#
# Settings (environment):
#   VRX_ATTACK_BUILD        build tree with apps/mediahost (default: build-release,
#                           as scripts/run.sh makes it; built here if missing)
#   VRX_ATTACK_FILES        MP3s in the media folder (20)
#   VRX_ATTACK_SSDP_COUNT   searches of the SSDP flood (20000)
#   VRX_ATTACK_SSDP_SECONDS its duration (10)
#   VRX_ATTACK_SSDP_TARGET  multicast (default) or unicast (to the device's address)
#   VRX_ATTACK_SUBS         SUBSCRIBEs of the subscription flood (25000)
#   VRX_ATTACK_SUB_WORKERS  connections at once (32)
#   VRX_ATTACK_SUB_SECONDS  the most the flood may take (30)
#   VRX_ATTACK_SETTLE_SECONDS  wait before the content change (5)
#   VRX_ATTACK_FANOUT_SECONDS  wait after it (10)
#   VRX_ATTACK_BODY_CONNS   connections of the body flood (300)
#   VRX_ATTACK_BODY_BYTES   body size each (4194304)
#   VRX_ATTACK_BODY_SECONDS how long ended connections are replaced (10; 0: each of
#                           the connections sends one body, none is replaced)
#   VRX_ATTACK_BODY_HOLD    then seconds the open ones stay open, sending nothing (5)
#   VRX_ATTACK_PROBE_INTERVAL  seconds between description fetches (0.02)
#   VRX_ATTACK_NOFILE       descriptor limit of the servers (default: this shell's)
#   VRX_ATTACK_SERVERS      which servers, in order (default: "ours minidlna")
#   VRX_ATTACK_PHASES       which attacks (default: "ssdp body subs"; idle always runs)
#   VRX_ATTACK_NO_INSTALL=1 skip the package step (minidlna, ffmpeg)
#
# Addresses: the device namespace has wlan0 10.77.0.1/24; the other end,
# peer0 in the second namespace, has 10.77.0.2 (the attacking host: floods
# and callback) and 10.77.0.4 (the normal client). MiniDLNA announces itself by
# multicast, so it must never run in the machine's own namespace. Every
# process started here is stopped and both namespaces are removed on exit;
# all traffic stays inside the namespaces; every loop and wait is bounded.
# Results: the table at the end; the raw lines (results.txt), every sample
# of each phase (<server>.<phase>.series, epoch seconds first; the content
# change's time in content-change.<server>) and the servers' logs are in a
# temporary folder removed on exit (kept with VRX_ATTACK_KEEP=1).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VRX_ATTACK_BUILD:-$repo/build-release}
files=${VRX_ATTACK_FILES:-20}
ssdp_count=${VRX_ATTACK_SSDP_COUNT:-20000}
ssdp_seconds=${VRX_ATTACK_SSDP_SECONDS:-10}
ssdp_target=${VRX_ATTACK_SSDP_TARGET:-multicast}
subs=${VRX_ATTACK_SUBS:-25000}
sub_workers=${VRX_ATTACK_SUB_WORKERS:-32}
sub_seconds=${VRX_ATTACK_SUB_SECONDS:-30}
settle_seconds=${VRX_ATTACK_SETTLE_SECONDS:-5}
fanout_seconds=${VRX_ATTACK_FANOUT_SECONDS:-10}
body_conns=${VRX_ATTACK_BODY_CONNS:-300}
body_bytes=${VRX_ATTACK_BODY_BYTES:-4194304}
body_seconds=${VRX_ATTACK_BODY_SECONDS:-10}
body_hold=${VRX_ATTACK_BODY_HOLD:-5}
probe_interval=${VRX_ATTACK_PROBE_INTERVAL:-0.02}
nofile=${VRX_ATTACK_NOFILE:-$(ulimit -n)}
servers=${VRX_ATTACK_SERVERS:-ours minidlna}
phases=${VRX_ATTACK_PHASES:-ssdp body subs}
readonly dev_ip=10.77.0.1
readonly attacker_ip=10.77.0.2
readonly sink_port=47002
readonly probe_ip=10.77.0.4
readonly minidlna_port=8200
readonly idle_fetches=200

log() { echo "upnp-attack.sh: $*" >&2; }
[ "$(id -u)" -eq 0 ] || { log "needs root (network namespaces)"; exit 1; }

pids=()
work=""
ns_dev="vrxattack-dev-$$"
ns_peer="vrxattack-peer-$$"
ns_made=0

# Stops what this script started: first the processes it still has as
# jobs (TERM, a bounded wait, KILL), then anything left inside its own
# namespaces (MiniDLNA's helpers); then removes the namespaces.
stop_pid() {
    local pid=$1 sig=${2:-TERM} i
    kill "-$sig" "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    local pid
    for pid in $(jobs -p); do
        [[ " ${pids[*]} " == *" $pid "* ]] && stop_pid "$pid"
    done
    if [ "$ns_made" = 1 ]; then
        for ns in "$ns_dev" "$ns_peer"; do
            for pid in $(ip netns pids "$ns" 2>/dev/null); do
                kill -KILL "$pid" 2>/dev/null || true
            done
        done
        ip netns del "$ns_peer" 2>/dev/null || true
        ip netns del "$ns_dev" 2>/dev/null || true
    fi
    if [ -n "$work" ] && [ "${VRX_ATTACK_KEEP:-0}" != 1 ]; then
        rm -rf --one-file-system "$work"
    elif [ -n "$work" ]; then
        log "kept $work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- tools and build ---------------------------------------------------------
if [ "${VRX_ATTACK_NO_INSTALL:-0}" != 1 ]; then
    VRX_WITH_BENCH_TOOLS=1 bash "$repo/scripts/install-deps.sh"
fi
for tool in ip ffmpeg minidlnad python3; do
    command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done
host=$build/apps/mediahost/vrx_mediahost
if [ ! -x "$host" ]; then
    log "building a Release tree in $build"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j 6 --target vrx_mediahost >/dev/null
fi
client=$repo/benchmarks/upnp_attack_client.py

# --- namespaces and media ----------------------------------------------------
work=$(mktemp -d /tmp/vrx_upnpattack.XXXXXX)
ip netns add "$ns_dev"
ns_made=1
ip netns add "$ns_peer"
ip link add wlan0 netns "$ns_dev" type veth peer name peer0 netns "$ns_peer"
ip -n "$ns_dev" addr add "$dev_ip/24" dev wlan0
ip -n "$ns_peer" addr add "$attacker_ip/24" dev peer0
ip -n "$ns_peer" addr add "$probe_ip/24" dev peer0
for ns in "$ns_dev" "$ns_peer"; do ip -n "$ns" link set lo up; done
ip -n "$ns_dev" link set wlan0 up
ip -n "$ns_peer" link set peer0 up

log "making $files media files"
mkdir -p "$work/media/Music"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 \
    -c:a libmp3lame "$work/one.mp3"
for i in $(seq -w 1 "$files"); do cp "$work/one.mp3" "$work/media/Music/track$i.mp3"; done
cat >"$work/minidlna.conf" <<CONF
media_dir=A,$work/media
db_dir=$work/mdb
log_dir=$work/mdb
port=$minidlna_port
network_interface=wlan0
inotify=yes
friendly_name=Attack reference
CONF

in_peer() { ip netns exec "$ns_peer" python3 "$client" "$@"; }

# --- servers -----------------------------------------------------------------
srv_pid=""
location=""
control=""
event=""
start_server() {
    local name=$1 line
    case $name in
        ours)
            (ulimit -n "$nofile" && exec ip netns exec "$ns_dev" "$host" --media "$work/media" \
                --state "$work/state" --interface wlan0 --name "Attack host") \
                >>"$work/ours.out" 2>>"$work/ours.err" &
            ;;
        minidlna)
            mkdir -p "$work/mdb"
            rm -f "$work/minidlna.pid"
            (ulimit -n "$nofile" && exec ip netns exec "$ns_dev" minidlnad -f "$work/minidlna.conf" \
                -P "$work/minidlna.pid" -S) >>"$work/minidlna.out" 2>&1 &
            ;;
    esac
    srv_pid=$!
    pids+=("$srv_pid")
    line=$(in_peer discover --src "$attacker_ip" --device "$dev_ip" --timeout 30) || {
        log "$name did not answer a search"
        exit 1
    }
    read -r location control event <<<"$line"
    location=${location#location=}
    control=${control#control=}
    event=${event#event=}
}
stop_server() {
    # The media host ends on SIGINT, MiniDLNA on SIGTERM.
    case $1 in ours) stop_pid "$srv_pid" INT ;; *) stop_pid "$srv_pid" TERM ;; esac
    local pid
    for pid in $(ip netns pids "$ns_dev" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

# Runs one attack (the remaining arguments, a function or command) with
# the sampler and the normal client around it; their lines go to
# $work/<server>.<phase>.{sample,probe}.
phase() {
    local name=$1 what=$2 stop sampler prober attack
    shift 2
    stop=$work/stop.$name.$what
    rm -f "$stop"
    python3 "$client" sample --pid "$srv_pid" --stop "$stop" --max-seconds 300 \
        --series "$work/$name.$what.series" >"$work/$name.$what.sample" &
    sampler=$!
    pids+=("$sampler")
    sleep 0.3
    in_peer probe --url "$location" --src "$probe_ip" --stop "$stop" \
        --interval "$probe_interval" --max-seconds 300 >"$work/$name.$what.probe" &
    prober=$!
    pids+=("$prober")
    # In the background, so that a signal ends the run at once, not after it.
    "$@" >"$work/$name.$what.attack" &
    attack=$!
    pids+=("$attack")
    wait "$attack"
    touch "$stop"
    wait "$sampler" || true
    wait "$prober" || true
}

attack_ssdp() {
    in_peer ssdp-flood --src "$attacker_ip" --device "$dev_ip" --link peer0 \
        --target "$ssdp_target" --count "$ssdp_count" --seconds "$ssdp_seconds" --mx 1 --drain 3
}
attack_subs() {
    local stop=$work/stop.sink sink
    rm -f "$stop"
    in_peer sink --addr "$attacker_ip" --port "$sink_port" --stop "$stop" --max-seconds 300 &
    sink=$!
    pids+=("$sink")
    in_peer subscribe-flood --url "$event" --src "$attacker_ip" \
        --callback "http://$attacker_ip:$sink_port/x" --count "$subs" --workers "$sub_workers" \
        --max-seconds "$sub_seconds"
    sleep "$settle_seconds"
    cp "$work/one.mp3" "$work/media/Music/added.mp3"
    date +%s.%N >"$work/content-change.$1"
    sleep "$fanout_seconds"
    touch "$stop"
    wait "$sink" || true
}
attack_bodies() {
    in_peer body-flood --url "$control" --src "$attacker_ip" --conns "$body_conns" \
        --size "$body_bytes" --seconds "$body_seconds" --hold "$body_hold"
}

results=$work/results.txt
: >"$results"
record() {  # server figure-line...
    echo "$*" >>"$results"
    echo "$*"
}

log "servers' descriptor limit: $nofile"
for name in $servers; do
    log "$name: idle"
    start_server "$name"
    record "$name urls location=$location control=$control event=$event"
    record "$name idle $(in_peer probe --url "$location" --src "$probe_ip" --count "$idle_fetches" \
        --interval "$probe_interval")"
    record "$name idle $(python3 "$client" sample --pid "$srv_pid" --max-samples 1)"
    stop_server "$name"

    for what in $phases; do
        case $what in
            ssdp)
                log "$name: SSDP flood ($ssdp_count searches in ${ssdp_seconds}s)"
                start_server "$name"
                phase "$name" ssdp attack_ssdp
                stop_server "$name"
                ;;
            body)
                log "$name: $body_conns connections at once sending $body_bytes-byte bodies for ${body_seconds}s"
                start_server "$name"
                phase "$name" body attack_bodies
                sleep 3
                after=$(python3 "$client" sample --pid "$srv_pid" --max-samples 1)
                record "$name body-after ${after//base_/after_}"
                stop_server "$name"
                ;;
            subs)
                log "$name: $subs subscriptions, then a content change"
                rm -f "$work/media/Music/added.mp3"
                start_server "$name"
                phase "$name" subs attack_subs "$name"
                stop_server "$name"
                rm -f "$work/media/Music/added.mp3"
                ;;
            *) log "unknown phase $what"; exit 1 ;;
        esac
        for f in attack probe sample; do record "$name $what $(cat "$work/$name.$what.$f")"; done
    done
done

# --- the table ---------------------------------------------------------------
python3 - "$results" "$work" <<'PY'
import os
import sys
fig = {}
for line in open(sys.argv[1]):
    w = line.split()
    d = fig.setdefault((w[0], w[1]), {})
    for kv in w[2:]:
        if "=" in kv:
            k, v = kv.split("=", 1)
            d.setdefault(k, v)
servers = sorted({s for s, _ in fig}, key=lambda s: s != "ours")
# Descriptors at the content change and the most after it, from the series.
for s in servers:
    try:
        change = float(open(os.path.join(sys.argv[2], "content-change." + s)).read())
        series = [l.split() for l in open(os.path.join(sys.argv[2], s + ".subs.series"))]
    except (OSError, ValueError):
        continue
    fds = [(float(w[0]), int(w[1].split("=")[1])) for w in series]
    before = [f for t, f in fds if t <= change]
    after = [f for t, f in fds if t > change]
    if before and after:
        fig[(s, "subs")]["change_fds"] = str(before[-1])
        fig[(s, "subs")]["after_change_peak_fds"] = str(max(after))

def num(s, phase, key):
    try:
        return float(fig[(s, phase)][key])
    except (KeyError, ValueError):
        return float("nan")

rows = []
def row(label, f):
    rows.append((label, [f(s) for s in servers]))
MiB = 1024.0
row("ssdp: bytes out per byte in (socket)",
    lambda s: num(s, "ssdp", "recv_bytes") / num(s, "ssdp", "sent_bytes"))
row("ssdp: answers per search", lambda s: num(s, "ssdp", "answers") / num(s, "ssdp", "sent"))
row("ssdp: datagrams dropped at the socket", lambda s: num(s, "ssdp", "drops"))
row("ssdp: bytes out per byte in (veth)",
    lambda s: num(s, "ssdp", "link_out_bytes") / num(s, "ssdp", "link_in_bytes"))
row("subs: accepted", lambda s: num(s, "subs", "ok"))
row("subs: peak descriptors", lambda s: num(s, "subs", "peak_fds"))
row("subs: descriptors at the content change", lambda s: num(s, "subs", "change_fds"))
row("subs: most descriptors after it", lambda s: num(s, "subs", "after_change_peak_fds"))
row("subs: peak RSS MiB", lambda s: num(s, "subs", "peak_rss_kb") / MiB)
row("subs: peak PSS MiB", lambda s: num(s, "subs", "peak_pss_kb") / MiB)
row("subs: peak RSS (VmHWM) MiB", lambda s: num(s, "subs", "hwm_kb") / MiB)
row("subs: private (RssAnon) growth MiB", lambda s: (num(s, "subs", "peak_anon_kb") - num(s, "subs", "base_anon_kb")) / MiB)
row("body: peak descriptors", lambda s: num(s, "body", "peak_fds"))
row("body: peak PSS MiB", lambda s: num(s, "body", "peak_pss_kb") / MiB)
row("body: peak RSS (VmHWM) MiB", lambda s: num(s, "body", "hwm_kb") / MiB)
row("body: private (RssAnon) growth MiB", lambda s: (num(s, "body", "peak_anon_kb") - num(s, "body", "base_anon_kb")) / MiB)
row("body: private held 3 s after close MiB", lambda s: (num(s, "body-after", "after_anon_kb") - num(s, "body", "base_anon_kb")) / MiB)
for phase in ("idle", "ssdp", "subs", "body"):
    row("description p50 ms (%s)" % phase, lambda s, p=phase: num(s, p, "p50_ms"))
    row("description p99 ms (%s)" % phase, lambda s, p=phase: num(s, p, "p99_ms"))
    row("description failed fetches (%s)" % phase, lambda s, p=phase: num(s, p, "fail"))
print()
print("%-40s" % "figure" + "".join("%12s" % s for s in servers) + ("%16s" % "ours/minidlna" if len(servers) == 2 else ""))
for label, vals in rows:
    if all(v != v for v in vals):
        continue  # a phase not run
    line = "%-40s" % label + "".join("%12.2f" % v for v in vals)
    if len(vals) == 2:
        a, b = vals
        line += "%16s" % ("%.2f" % (a / b) if b not in (0,) and b == b and a == a else "n/a")
    print(line)
PY
