#!/usr/bin/env bash
# Comparative benchmark: our HTTP servers against nginx (Debian's
# nginx-light, sendfile on) and MiniDLNA (Debian's minidlna), serving the
# same files, side by side in one run.
#
# Run from anywhere inside the repository, as root (network namespaces;
# not part of CI; it takes about a quarter of an hour and ~1.1 GiB of disk in the
# build tree):
#
#   bash benchmarks/compare.sh
#
# Settings (environment):
#   VRX_BENCH_BUILD   build tree (default: build-bench in the repository)
#   VRX_BENCH_RUNS    runs per 8-client throughput figure, the median is printed (5)
#   VRX_BENCH_ONE_RUNS  runs per 1-client figure (25): one run lasts a few tenths
#                     of a second and single runs spread by a factor of two here
#   VRX_BENCH_JOBS    build parallelism (6)
#   VRX_BENCH_WRK_SECONDS  duration of each wrk run (5)
#   VRX_BENCH_WRK_ROUNDS   wrk runs per figure, the servers taking turns (3)
#   VRX_BENCH_NO_INSTALL=1 skip the package step (nginx-light, wrk, minidlna)
#
# Every server runs inside a network namespace made here ("server side",
# with loopback and one end of a veth pair, 10.231.18.1); the clients run in
# the same namespace for the loopback figures and in a second namespace
# (10.231.18.2) for the namespace-address figures. MiniDLNA announces
# itself by multicast, so it must never run in the machine's own namespace.
#
# What it prints (MB = 10^6 bytes; the table is kept in
# BUILD/compare-results.txt, the servers' output in BUILD/compare-logs/):
#   (a) one whole-file GET of a 1 GiB file: 1 client, 1 client reading with
#       MSG_TRUNC (the server is the limit), 8 clients; CPU time the server
#       spends per GiB sent in the MSG_TRUNC runs
#   (b) 1 MiB range GETs in the middle of that file, 1 and 8 clients, and
#       the time to the last byte of one range
#   (in (a), (b) and (c) the servers take turns: each round measures every
#   server once, so that a slow spell of a shared machine falls on all, and
#   starts with the next server, so that none always runs in the aftermath
#   of the same other one)
#   (c) a 100 KiB file with wrk: keep-alive and `Connection: close`, 10 and
#       100 connections, req/s with p50/p99 latency, on loopback and on the
#       namespace address; nginx with one worker and with one per core
#   (e) one client in sequence reading each answer to the end of stream
#       (`Connection: close`), microseconds per request
#   (d) memory (summed PSS of the server's processes) with 200 idle
#       connections, 200 stalled transfers and 200 fast readers of the 1 GiB
#       file (the media host: 60, below its limit of 64 sessions), and KiB
#       per connection
# "Ours" is the media host program (apps/mediahost, port 12345 or the next
# free one) and, for the streaming-layer figures, apps/streambench (1 GiB
# sent in 4 MiB pieces from payload_sent). A program that is not in the
# build tree is shown as n/a. The client is our own reader
# (benchmarks/compare/HttpReader.cpp); curl cannot read fast enough.
#
# The media files are real MP4s (a short ffmpeg clip, padded with random
# bytes to size), so MiniDLNA indexes and serves them like any video.
#
# Every process started here is stopped and both namespaces are removed on
# exit; all traffic stays inside the namespaces; every wait is bounded.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VRX_BENCH_BUILD:-$repo/build-bench}
runs=${VRX_BENCH_RUNS:-5}
one_runs=${VRX_BENCH_ONE_RUNS:-25}
jobs=${VRX_BENCH_JOBS:-6}
wrk_seconds=${VRX_BENCH_WRK_SECONDS:-5}
wrk_rounds=${VRX_BENCH_WRK_ROUNDS:-3}
readonly host=127.0.0.1
# The namespace link; the reader accepts only loopback and this /24.
readonly ns_server_ip=10.231.18.1
readonly ns_client_ip=10.231.18.2
readonly big_size=$((1024 * 1024 * 1024))
readonly small_size=$((100 * 1024))
readonly mib=$((1024 * 1024))
readonly range_first=$((big_size / 2))
readonly range_last=$((range_first + mib - 1))
readonly range_requests=500
readonly sequential_requests=200
readonly rss_connections=200
# The media service answers 503 beyond 64 sessions (StreamingServer::
# kMaxSessions): it is measured with as many readers as it takes.
readonly rss_connections_media=60
readonly rss_hold_seconds=6
readonly fast_read_seconds=8
readonly minidlna_port=18200

[ "$(id -u)" -eq 0 ] || { echo "compare.sh: needs root (network namespaces)" >&2; exit 1; }

pids=()
tmp=""
ns_srv="vrxbench-srv-$$"
ns_cli="vrxbench-cli-$$"
ns_made=0

log() { echo "compare.sh: $*" >&2; }

# Stops what this script started and has not reaped yet (a reaped pid
# may belong to someone else by now): TERM, a bounded wait, then KILL.
# Then removes the namespaces.
cleanup() {
    local pid i live=()
    for pid in $(jobs -p); do
        [[ " ${pids[*]} " == *" $pid "* ]] && live+=("$pid")
    done
    for pid in "${live[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${live[@]}"; do
        for i in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    if [ "$ns_made" = 1 ]; then
        ip netns del "$ns_cli" 2>/dev/null || true
        ip netns del "$ns_srv" 2>/dev/null || true
    fi
    [ -n "$tmp" ] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- tools and build ---------------------------------------------------------
if [ "${VRX_BENCH_NO_INSTALL:-0}" != 1 ]; then
    VRX_WITH_BENCH_TOOLS=1 bash "$repo/scripts/install-deps.sh"
fi
for tool in nginx wrk ss ip ffmpeg sqlite3 minidlnad; do
    command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done
nginx_bin=$(command -v nginx)
minidlna_bin=$(command -v minidlnad)

log "building a Release tree in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_BENCHMARKS=ON \
    -DVRX_BUILD_APPS=ON -DVRX_BUILD_TESTS=OFF >"$build.cmake.log" 2>&1 || { cat "$build.cmake.log"; exit 1; }
cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
reader=$build/benchmarks/compare/vrx_httpreader
mediahost=$build/apps/mediahost/vrx_mediahost
streambench=$build/apps/streambench/vrx_streambench
[ -x "$reader" ] || { log "no reader at $reader"; exit 1; }

# --- data --------------------------------------------------------------------
# A real MP4 (so MiniDLNA lists it as a video) padded with random bytes,
# not a sparse file: sendfile over holes would flatter the sendfile servers.
data=$build/bench-media
mkdir -p "$data"
seed=$data/.seed.mp4
if [ ! -s "$seed" ]; then
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 \
        -pix_fmt yuv420p -c:v libx264 -movflags +faststart -y "$data/.seed.part.mp4"
    mv "$data/.seed.part.mp4" "$seed"
fi
padded() {
    local file=$1 size=$2
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = "$size" ] && return 0
    log "writing $file ($size bytes, once)"
    cp "$seed" "$file.part"
    head -c $((size - $(stat -c %s "$seed"))) /dev/urandom >>"$file.part"
    mv "$file.part" "$file"
}
padded "$data/big.mp4" "$big_size"
padded "$data/small.mp4" "$small_size"
# Warm the page cache so the first server measured is not penalised.
cat "$data/big.mp4" >/dev/null

tmp=$(mktemp -d /tmp/vrx-compare.XXXXXX)
chmod 755 "$tmp"
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# --- namespaces --------------------------------------------------------------
ip netns add "$ns_srv"
ns_made=1
ip netns add "$ns_cli"
ip -n "$ns_srv" link set lo up
ip -n "$ns_cli" link set lo up
ip -n "$ns_srv" link add vrxb0 type veth peer name vrxb1 netns "$ns_cli"
ip -n "$ns_srv" addr add "$ns_server_ip/24" dev vrxb0
ip -n "$ns_cli" addr add "$ns_client_ip/24" dev vrxb1
ip -n "$ns_srv" link set vrxb0 up
ip -n "$ns_cli" link set vrxb1 up
# Prefixes (arrays, not functions, so that `cmd &` and `timeout` run the
# program itself and $! is its pid: ip netns exec execs it).
in_srv=(ip netns exec "$ns_srv")
in_cli=(ip netns exec "$ns_cli")
in_srv() { "${in_srv[@]}" "$@"; }
in_cli() { "${in_cli[@]}" "$@"; }
for i in $(seq 50); do
    in_cli ping -c1 -W1 "$ns_server_ip" >/dev/null 2>&1 && break
    [ "$i" = 50 ] && { log "namespace link did not come up"; exit 1; }
    sleep 0.1
done

port_free() { ! in_srv ss -Hltn "sport = :$1" | grep -q .; }

free_port() {
    local p
    for p in $(seq 18080 18380); do
        port_free "$p" && { echo "$p"; return 0; }
    done
    return 1
}

wait_listening() {
    local port=$1 pid=$2 i
    for i in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 1
        port_free "$port" || return 0
        sleep 0.1
    done
    return 1
}

# --- nginx -------------------------------------------------------------------
# start_nginx NAME WORKERS: sets started_pid, started_port.
start_nginx() {
    local name=$1 workers=$2 dir=$tmp/$1 port
    port=$(free_port)
    mkdir -p "$dir"
    cat >"$dir/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
worker_rlimit_nofile 65536;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    server {
        listen $port;
        root $data;
    }
}
EOF
    "${in_srv[@]}" "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
        -g 'daemon off;' >"$dir/stdout.log" 2>&1 &
    started_pid=$!
    started_port=$port
    pids+=("$started_pid")
    if ! wait_listening "$port" "$started_pid"; then
        log "$name did not start:"; cat "$dir/error.log" "$dir/stdout.log" >&2; exit 1
    fi
    log "$name $started_pid on port $port ($workers workers)"
}
start_nginx nginx auto
nginx_pid=$started_pid nginx_port=$started_port
start_nginx nginx-1 1
nginx1_pid=$started_pid nginx1_port=$started_port

# --- MiniDLNA ------------------------------------------------------------------
# Own config, database and log in the temp folder; it listens on all the
# server namespace's addresses and announces itself on vrxb0 only.
# start_minidlna NAME: sets mdl_pid, mdl_big, mdl_small (request paths).
start_minidlna() {
    local name=$1 dir=$tmp/$1 i
    mkdir -p "$dir/db"
    cat >"$dir/minidlna.conf" <<EOF
media_dir=V,$data
db_dir=$dir/db
log_dir=$dir/db
port=$minidlna_port
network_interface=vrxb0
friendly_name=Bench Peer
inotify=no
notify_interval=900
max_connections=1000
EOF
    "${in_srv[@]}" "$minidlna_bin" -f "$dir/minidlna.conf" -P "$dir/minidlna.pid" -S \
        >"$logs/$name.out" 2>"$logs/$name.err" &
    mdl_pid=$!
    pids+=("$mdl_pid")
    mdl_big="" mdl_small=""
    for i in $(seq 300); do
        kill -0 "$mdl_pid" 2>/dev/null || break
        if [ -s "$dir/db/files.db" ] && ! port_free "$minidlna_port"; then
            mdl_big=$(sqlite3 "$dir/db/files.db" \
                "select ID from DETAILS where PATH = '$data/big.mp4'" 2>/dev/null || true)
            mdl_small=$(sqlite3 "$dir/db/files.db" \
                "select ID from DETAILS where PATH = '$data/small.mp4'" 2>/dev/null || true)
            [ -n "$mdl_big" ] && [ -n "$mdl_small" ] && break
        fi
        sleep 0.1
    done
    if [ -z "$mdl_big" ] || [ -z "$mdl_small" ]; then
        log "$name did not index the media:"; cat "$dir/db/minidlna.log" >&2 || true
        kill -TERM "$mdl_pid" 2>/dev/null || true
        mdl_pid=""
        return 1
    fi
    mdl_big=/MediaItems/$mdl_big.mp4 mdl_small=/MediaItems/$mdl_small.mp4
    log "$name $mdl_pid on port $minidlna_port ($mdl_big, $mdl_small)"
}

# --- our servers ---------------------------------------------------------------
# Their output stays in BUILD/compare-logs/ after the run.
logs=$build/compare-logs
rm -rf "$logs"
mkdir -p "$logs"

minidlna_pid="" minidlna_big="" minidlna_small=""
if start_minidlna minidlna; then
    minidlna_pid=$mdl_pid minidlna_big=$mdl_big minidlna_small=$mdl_small
fi

# start_ours NAME ADDRESS COMMAND...: starts a program that prints
# "http://ADDRESS:PORT/" once it serves; sets started_pid, started_port.
# Started from this shell (not a subshell) so that `wait` can tell how it
# ended.
start_ours() {
    local name=$1 address=$2 out=$logs/$1.out i
    shift 2
    started_port=""
    "${in_srv[@]}" "$@" >"$out" 2>"$logs/$name.err" &
    started_pid=$!
    pids+=("$started_pid")
    for i in $(seq 100); do
        started_port=$(grep -o "http://$address:[0-9]*/" "$out" 2>/dev/null | head -1 |
            sed 's/.*:\([0-9]*\)\//\1/')
        [ -n "$started_port" ] && return 0
        kill -0 "$started_pid" 2>/dev/null || break
        sleep 0.1
    done
    log "$name did not start:"; cat "$out" "$logs/$name.err" >&2
    kill -TERM "$started_pid" 2>/dev/null || true
    return 1
}

media_pid="" media_port="" stream_pid="" stream_port="" medians_pid="" medians_port=""
media_name=mediahost stream_name=streambench medians_name=mediahost-ns
# Each media host keeps its index and device description in the temp
# folder; the loopback one is not announced at all.
if [ -x "$mediahost" ] && start_ours mediahost "$host" "$mediahost" --listen loopback \
    --state "$tmp/state-mediahost" --media "$data"; then
    media_pid=$started_pid media_port=$started_port
    log "mediahost $media_pid on $host:$media_port"
fi
# The loopback host serves 127.0.0.1 only; a second one serves the
# namespace address (it is measured in (c) alone).
if [ -x "$mediahost" ] && start_ours mediahost-ns "$ns_server_ip" "$mediahost" --listen all \
    --state "$tmp/state-mediahost-ns" --media "$data"; then
    medians_pid=$started_pid medians_port=$started_port
    log "mediahost-ns $medians_pid on $ns_server_ip:$medians_port"
fi
if [ -x "$streambench" ] && start_ours streambench "$host" "$streambench" --file "$data/big.mp4" \
    --port 0; then
    stream_pid=$started_pid stream_port=$started_port
    log "streambench $stream_pid on $host:$stream_port"
fi

# A server that died is reported with its exit status; its later figures
# then read "error".
deaths=()
check_alive() {
    local name=$1 pid=$2 status=0
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null && return 0
    wait "$pid" 2>/dev/null || status=$?
    deaths+=("$name (pid $pid) exited with status $status during or before $3; see $logs/$name.err")
    log "${deaths[-1]}"
    return 1
}
check_servers() {
    check_alive "$media_name" "$media_pid" "$1" || media_pid=""
    check_alive "$medians_name" "$medians_pid" "$1" || medians_pid=""
    check_alive "$stream_name" "$stream_pid" "$1" || stream_pid=""
    check_alive minidlna "$minidlna_pid" "$1" || minidlna_pid=""
}

# --- measuring -----------------------------------------------------------------
# reader_at ADDRESS PORT ARGS...: prints "MBPS REQPS" (medians), or
# "error" (the reason goes to standard error). Loopback clients run in the
# server namespace, namespace-address clients in the client namespace.
reader_at() {
    local address=$1 port=$2 out where=("${in_srv[@]}")
    shift 2
    [ "$address" = "$host" ] || where=("${in_cli[@]}")
    if out=$(timeout 900 "${where[@]}" "$reader" --host "$address" --port "$port" "$@" 2>&1); then
        echo "$out" | tail -1 | sed 's/.*MB\/s=\([0-9.]*\) req\/s=\([0-9.]*\).*/\1 \2/'
    else
        log "reader on $address:$port $*: $(echo "$out" | grep -o 'first_error=.*' | head -1)"
        echo "error"
    fi
}
reader_median() { reader_at "$host" "$@"; }

# verify PORT PATH RANGES: one pass byte for byte, the whole file and,
# where the server serves ranges, the middle MiB.
verify() {
    local port=$1 path=$2 ranges=$3 out
    out=$(timeout 300 "${in_srv[@]}" "$reader" --host "$host" --port "$port" --path "$path" \
        --verify "$data/big.mp4" 2>&1) || { log "verification on port $port failed: $out"; return 1; }
    [ "$ranges" = ranges ] || return 0
    out=$(timeout 60 "${in_srv[@]}" "$reader" --host "$host" --port "$port" --path "$path" \
        --range "$range_first-$range_last" --verify "$data/big.mp4" 2>&1) ||
        { log "range verification on port $port failed: $out"; return 1; }
}

# Converts wrk's latency ("812.00us", "3.10ms", "1.02s") to ms.
to_ms() {
    awk -v v="$1" 'BEGIN {
        n = v + 0
        if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
        printf "%.2f", n }'
}

# wrk_figures ADDRESS PORT PATH CONNECTIONS [wrk options]: prints
# "REQPS P50MS P99MS" or "error". REQPS counts only 2xx answers (a server
# that refuses with 503 beyond its session limit is not credited for them);
# refusals are logged.
wrk_figures() {
    local address=$1 port=$2 path=$3 conns=$4 out rate bad p50 p99 total where=("${in_srv[@]}") threads=4
    shift 4
    [ "$address" = "$host" ] || where=("${in_cli[@]}")
    [ "$conns" -ge "$threads" ] || threads=$conns
    out=$(timeout $((wrk_seconds + 60)) "${where[@]}" wrk -t"$threads" -c"$conns" -d"${wrk_seconds}s" \
        --timeout 10s --latency "$@" "http://$address:$port$path" 2>&1) || { echo "error"; return; }
    rate=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
    bad=$(echo "$out" | awk '/Non-2xx/ {print $NF}')
    p50=$(echo "$out" | awk '$1 == "50%" {print $2}')
    p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
    if [ -z "$rate" ] || [ -z "$p50" ]; then
        log "wrk on $address:$port$path: $(echo "$out" | tail -3 | tr '\n' ' ')"
        echo "error"
        return
    fi
    if [ -n "$bad" ]; then
        total=$(echo "$out" | awk '/requests in/ {print $1}')
        log "wrk on $address:$port$path $*: $bad of $total answers not 2xx"
        rate=$(awk -v r="$rate" -v b="$bad" -v t="$total" 'BEGIN { printf "%.2f", (t > 0 ? r * (t - b) / t : 0) }')
    fi
    echo "$rate $(to_ms "$p50") $(to_ms "$p99")"
}

# The server's processes: PID and its children (nginx workers, MiniDLNA's
# per-request children).
family() { echo "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); }

# Memory in KiB summed over the family: "PSS HWM". PSS, not RSS, so that
# pages forked children share are counted once.
memory_kib() {
    local p pss=0 hwm=0 v
    for p in $(family "$1"); do
        v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
        pss=$((pss + ${v:-0}))
        v=$(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
        hwm=$((hwm + ${v:-0}))
    done
    echo "$pss $hwm"
}

# CPU time in clock ticks of the family, with the children it reaped.
cpu_ticks() {
    local p t=0 v
    for p in $(family "$1"); do
        v=$(awk '{ sub(/.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$p/stat" 2>/dev/null ||
            echo 0)
        t=$((t + ${v:-0}))
    done
    echo "$t"
}
readonly ticks_per_second=$(getconf CLK_TCK)

# Restarts VmHWM from the current RSS (Linux 4.0+, own processes), so the
# peak belongs to the phase that follows; best effort.
reset_peak() {
    local p
    for p in $(family "$1"); do
        { echo 5 >"/proc/$p/clear_refs"; } 2>/dev/null || true
    done
}

# held_memory PID PORT MODE PATH N: holds N connections on PORT (idle,
# stalled transfers of PATH, or fast readers of PATH) and prints
# "PSS HWM" of PID while they are held.
held_memory() {
    local pid=$1 port=$2 mode=$3 path=$4 n=$5 out=$tmp/hold.$$.log i sample=""
    local args=(--host "$host" --port "$port" --connections "$n" --timeout 30)
    case "$mode" in
    idle) args+=(--hold "$rss_hold_seconds" --idle) ;;
    stalled) args+=(--hold "$rss_hold_seconds" --path "$path") ;;
    fast) args+=(--duration "$fast_read_seconds" --kernel-discard --path "$path") ;;
    esac
    reset_peak "$pid"
    timeout 120 "${in_srv[@]}" "$reader" "${args[@]}" >"$out" 2>&1 &
    local rpid=$!
    pids+=("$rpid")
    for i in $(seq 600); do
        if grep -q "^ready" "$out"; then
            if grep -q "^ready $n of" "$out"; then
                # Let buffers fill (stalled) or transfers run (fast).
                sleep 2
                sample=$(memory_kib "$pid")
            fi
            break
        fi
        kill -0 "$rpid" 2>/dev/null || break
        sleep 0.05
    done
    wait "$rpid" 2>/dev/null || true
    echo "${sample:-error error}"
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'
}

# field TEXT N: the Nth word of TEXT, or TEXT itself when it is one word
# ("error", "n/a").
field() { awk -v t="$1" -v n="$2" 'BEGIN { k = split(t, w, " "); print (k >= n ? w[n] : w[1]) }'; }

rows=()
# row LABEL OURS NGINX MINIDLNA [LOWER]: ratios ours/peer; with LOWER the
# figure is a cost (lower is better) and the ratio is peer/ours, so that
# above 1.0 always means ahead.
row() {
    local r1 r2
    if [ "${5:-}" = lower ]; then
        r1=$(ratio "${3%% *}" "${2%% *}") r2=$(ratio "${4%% *}" "${2%% *}")
    else
        r1=$(ratio "${2%% *}" "${3%% *}") r2=$(ratio "${2%% *}" "${4%% *}")
    fi
    rows+=("$(printf '%-58s %18s %18s %18s %7s %7s' "$1" "$2" "$3" "$4" "$r1" "$r2")")
}

machine="$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r), $("$nginx_bin" -v 2>&1 | cut -d' ' -f3) with $(($(ps -o pid= --ppid "$nginx_pid" | wc -l))) workers, $("$minidlna_bin" -V 2>&1 | head -1)"
log "machine: $machine"
verify "$nginx_port" /big.mp4 ranges
[ -z "$minidlna_pid" ] || verify "$minidlna_port" "$minidlna_big" ranges
[ -z "$media_port" ] || verify "$media_port" /big.mp4 ranges
[ -z "$stream_port" ] || verify "$stream_port" /big.mp4 whole

# median VALUES...: the middle value ("error" if any is not a number).
median() {
    printf '%s\n' "$@" | sort -g | awk '
        !/^[0-9.]+$/ { bad = 1 } { v[NR] = $1 }
        END { if (bad || NR == 0) { print "error"; exit }
              print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# in_turn ROUND SERVER...: the servers, one per line, from the ROUNDth on
# (round 1 from the first), wrapping around.
in_turn() {
    local round=$1 i
    shift
    local list=("$@")
    for ((i = 0; i < ${#list[@]}; i++)); do
        echo "${list[$(((round - 1 + i) % ${#list[@]}))]}"
    done
}

# round_robin ROUNDS SERVER... -- READER ARGS: SERVER is NAME:PORT:PATH:PID. Runs
# the reader once per server in turn, ROUNDS rounds, so that a slow spell of the
# shared machine falls on every server alike, and sets rr_mb[NAME],
# rr_rq[NAME] (medians of the rounds) and rr_cpu[NAME] (CPU ms of PID's
# family per round).
declare -A rr_mb rr_rq rr_cpu
round_robin() {
    local rounds=$1 servers=() order=() entry name port path pid r out before after
    shift
    while [ "$1" != -- ]; do servers+=("$1"); shift; done
    shift
    declare -A mbs rqs ticks
    for r in $(seq "$rounds"); do
        mapfile -t order < <(in_turn "$r" "${servers[@]}")
        for entry in "${order[@]}"; do
            IFS=: read -r name port path pid <<<"$entry"
            before=$(cpu_ticks "$pid")
            out=$(reader_median "$port" --path "$path" "$@" --repeat 1)
            sleep 0.2  # MiniDLNA reaps its children after the last byte
            after=$(cpu_ticks "$pid")
            mbs[$name]+="${out%% *} " rqs[$name]+="${out##* } "
            ticks[$name]=$((${ticks[$name]:-0} + after - before))
        done
    done
    for entry in "${servers[@]}"; do
        IFS=: read -r name port path pid <<<"$entry"
        # shellcheck disable=SC2086 # the lists are split on purpose
        rr_mb[$name]=$(median ${mbs[$name]}) rr_rq[$name]=$(median ${rqs[$name]})
        rr_cpu[$name]=$(awk -v t="${ticks[$name]}" -v hz="$ticks_per_second" -v n="$rounds" \
            'BEGIN { printf "%.0f", t * 1000 / hz / n }')
    done
}

# The servers of (a) and (b) that run, as round_robin arguments, each with the
# path of its copy of the big file.
big_servers() {
    echo "nginx:$nginx_port:/big.mp4:$nginx_pid"
    [ -z "$minidlna_pid" ] || echo "minidlna:$minidlna_port:$minidlna_big:$minidlna_pid"
    [ -z "$media_pid" ] || echo "media:$media_port:/big.mp4:$media_pid"
    [ -z "$stream_pid" ] || [ "${1:-}" = ranges ] || echo "stream:$stream_port:/big.mp4:$stream_pid"
}
# got NAME FIELD: a server's figure, n/a when it did not run.
got() {
    local -n values=$2
    echo "${values[$1]:-n/a}"
}

# --- (a) ---
log "(a) whole-file GETs"
mapfile -t servers < <(big_servers)
for c in 1 1t 8; do
    mode=() label="$c client"
    [ "$c" = 8 ] && label="8 clients"
    if [ "$c" = 1t ]; then
        # The reader's own copy caps one connection; MSG_TRUNC lifts that.
        mode=(--kernel-discard) c=1 label="1 client, MSG_TRUNC"
    fi
    rr_mb=() rr_rq=() rr_cpu=()
    rounds=$one_runs
    [ "$c" = 1 ] || rounds=$runs
    round_robin "$rounds" "${servers[@]}" -- --connections "$c" "${mode[@]}"
    row "(a) mediahost: 1 GiB GET, $label, MB/s" "$(got media rr_mb)" "$(got nginx rr_mb)" \
        "$(got minidlna rr_mb)"
    row "(a) streambench: 1 GiB GET, $label, MB/s" "$(got stream rr_mb)" "$(got nginx rr_mb)" "-"
    if [ "${#mode[@]}" -gt 0 ]; then
        # Each run moves one GiB: CPU per run is CPU per GiB.
        row "(a) mediahost: CPU ms per GiB sent (MSG_TRUNC)" "$(got media rr_cpu)" \
            "$(got nginx rr_cpu)" "$(got minidlna rr_cpu)" lower
        row "(a) streambench: CPU ms per GiB sent (MSG_TRUNC)" "$(got stream rr_cpu)" \
            "$(got nginx rr_cpu)" "-" lower
    fi
done

# --- (b) ---
check_servers "(a)"
log "(b) 1 MiB range GETs"
mapfile -t servers < <(big_servers ranges)
for c in 1 8; do
    rr_mb=() rr_rq=() rr_cpu=()
    rounds=$one_runs
    [ "$c" = 1 ] || rounds=$runs
    round_robin "$rounds" "${servers[@]}" -- --range "$range_first-$range_last" --connections "$c" \
        --requests "$range_requests"
    o=$(got media rr_mb) t=$(got nginx rr_mb) m=$(got minidlna rr_mb)
    row "(b) mediahost: 1 MiB range GET, $c client(s), MB/s" "$o" "$t" "$m"
    o=$(got media rr_rq) t=$(got nginx rr_rq) m=$(got minidlna rr_rq)
    row "(b) mediahost: 1 MiB range GET, $c client(s), req/s" "$o" "$t" "$m"
    if [ "$c" = 1 ]; then
        ms() { awk -v r="$1" 'BEGIN { if (r ~ /^[0-9.]+$/ && r > 0) printf "%.3f", 1000 / r; else print r }'; }
        row "(b) mediahost: 1 MiB range, time to last byte, ms" "$(ms "$o")" "$(ms "$t")" \
            "$(ms "$m")" lower
    fi
done

# --- (c) ---
check_servers "(b)"
log "(c) wrk, 100 KiB file"
# c_rows ADDRESS WHERE: keep-alive at 100 connections, then Connection:
# close at 10 and 100 connections against both nginx set-ups.
# wrk_in_turn ADDRESS CONNS SERVER... -- WRK OPTIONS: SERVER is NAME:PORT:PATH.
# $wrk_rounds rounds with the servers taking turns; sets wrk_got[NAME] to
# "REQPS P50MS P99MS", each the median of the rounds.
declare -A wrk_got
wrk_in_turn() {
    local address=$1 conns=$2 servers=() order=() entry name port path r out
    shift 2
    while [ "$1" != -- ]; do servers+=("$1"); shift; done
    shift
    declare -A rq p50 p99
    for r in $(seq "$wrk_rounds"); do
        mapfile -t order < <(in_turn "$r" "${servers[@]}")
        for entry in "${order[@]}"; do
            IFS=: read -r name port path <<<"$entry"
            out=$(wrk_figures "$address" "$port" "$path" "$conns" "$@")
            rq[$name]+="$(field "$out" 1) " p50[$name]+="$(field "$out" 2) "
            p99[$name]+="$(field "$out" 3) "
        done
    done
    for entry in "${servers[@]}"; do
        IFS=: read -r name port path <<<"$entry"
        # shellcheck disable=SC2086 # the lists are split on purpose
        wrk_got[$name]="$(median ${rq[$name]}) $(median ${p50[$name]}) $(median ${p99[$name]})"
    done
}

c_rows() {
    local address=$1 where=$2 ours_port=$3 ours_pid=$4 c t t1 m o close label servers
    for close in no yes; do
        for c in 10 100; do
            [ "$close" = yes ] || [ "$c" = 100 ] || continue
            opts=()
            label="keep-alive"
            [ "$close" = yes ] && opts=(-H "Connection: close") label="Connection: close"
            servers=("nginx:$nginx_port:/small.mp4" "nginx1:$nginx1_port:/small.mp4")
            [ -z "$minidlna_pid" ] || servers+=("minidlna:$minidlna_port:$minidlna_small")
            [ -z "$ours_pid" ] || servers+=("ours:$ours_port:/small.mp4")
            wrk_got=()
            wrk_in_turn "$address" "$c" "${servers[@]}" -- "${opts[@]}"
            t=$(got nginx wrk_got) t1=$(got nginx1 wrk_got) m=$(got minidlna wrk_got)
            o=$(got ours wrk_got)
            row "(c) $where: 100 KiB, $label, $c conns, req/s" "$(field "$o" 1)" \
                "$(field "$t" 1)" "$(field "$m" 1)"
            row "    same, against nginx with 1 worker, req/s" "$(field "$o" 1)" "$(field "$t1" 1)" "-"
            row "    same, p50 latency, ms" "$(field "$o" 2)" "$(field "$t" 2)" "$(field "$m" 2)" lower
            row "    same, p99 latency, ms" "$(field "$o" 3)" "$(field "$t" 3)" "$(field "$m" 3)" lower
            row "    same, p99 latency, ms, nginx with 1 worker" "$(field "$o" 3)" \
                "$(field "$t1" 3)" "-" lower
        done
    done
}
c_rows "$host" loopback "$media_port" "$media_pid"
c_rows "$ns_server_ip" "namespace address" "$medians_port" "$medians_pid"

# --- (e) ---
check_servers "(c)"
log "(e) sequential client reading to end of stream"
seq_us() {
    local out
    out=$(reader_median "$1" --path "$2" --requests "$sequential_requests" --to-eof --repeat 3)
    awk -v r="${out##* }" 'BEGIN { if (r ~ /^[0-9.]+$/ && r > 0) printf "%.0f", 1e6 / r; else print "error" }'
}
t=$(seq_us "$nginx_port" /small.mp4)
m=n/a
[ -z "$minidlna_pid" ] || m=$(seq_us "$minidlna_port" "$minidlna_small")
o=n/a
[ -z "$media_pid" ] || o=$(seq_us "$media_port" /small.mp4)
row "(e) 100 KiB, 1 client in sequence, to end of stream, us/req" "$o" "$t" "$m" lower

# --- (d) ---
check_servers "(e)"
log "(d) memory with $rss_connections connections ($rss_connections_media for the media host)"
# Fresh processes, so that heap kept from (a)-(e) does not hide what a
# connection costs.
stop_pid() {
    local i
    kill -TERM "$1" 2>/dev/null || return 0
    for i in $(seq 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
[ -z "$medians_pid" ] || { stop_pid "$medians_pid"; medians_pid=""; }
if [ -n "$media_pid" ]; then
    stop_pid "$media_pid"
    media_pid=""
    media_name=mediahost-d
    if start_ours "$media_name" "$host" "$mediahost" --listen loopback \
        --state "$tmp/state-$media_name" --media "$data"; then
        media_pid=$started_pid media_port=$started_port
    fi
fi
if [ -n "$stream_pid" ]; then
    stop_pid "$stream_pid"
    stream_pid=""
    stream_name=streambench-d
    if start_ours "$stream_name" "$host" "$streambench" --file "$data/big.mp4" --port 0; then
        stream_pid=$started_pid stream_port=$started_port
    fi
fi
if [ -n "$minidlna_pid" ]; then
    stop_pid "$minidlna_pid"
    minidlna_pid=""
    start_minidlna minidlna-d && minidlna_pid=$mdl_pid minidlna_big=$mdl_big
fi
memory_rows() {
    local label=$1 pid=$2 port=$3 path=$4 n=${5:-$rss_connections} base idle stalled fast
    base=$(memory_kib "$pid")
    idle=$(held_memory "$pid" "$port" idle "" "$n")
    stalled=$(held_memory "$pid" "$port" stalled "$path" "$n")
    fast=$(held_memory "$pid" "$port" fast "$path" "$n")
    echo "$label $n $base | $idle | $stalled | $fast"
}
mem_lines=()
mem_lines+=("$(memory_rows nginx "$nginx_pid" "$nginx_port" /big.mp4)")
[ -z "$minidlna_pid" ] || mem_lines+=("$(memory_rows minidlna "$minidlna_pid" "$minidlna_port" "$minidlna_big")")
[ -z "$media_pid" ] ||
    mem_lines+=("$(memory_rows mediahost "$media_pid" "$media_port" /big.mp4 "$rss_connections_media")")
[ -z "$stream_pid" ] || mem_lines+=("$(memory_rows streambench "$stream_pid" "$stream_port" /big.mp4)")
check_servers "(d)"

print_results() {
    echo "machine: $machine"
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "client: vrx_httpreader (1 MiB SO_RCVBUF and read buffer, new connection per request) and wrk;"
    echo "        servers and loopback clients in one network namespace, namespace-address clients in a second"
    echo
    printf '%-58s %18s %18s %18s %7s %7s\n' "figure (median of $one_runs runs, 8 clients: $runs; wrk: $wrk_rounds ${wrk_seconds} s runs)" \
        "ours" "nginx" "MiniDLNA" "/nginx" "/MDLNA"
    echo "(ratios: above 1.00 means ours is ahead, also for costs such as ms and CPU; n/a: not in this build;"
    echo " (a), (b) and (c): the servers take turns in each round, so a slow spell falls on all alike,"
    echo " and each round starts with the next server)"
    printf '%s\n' "${rows[@]}"
    echo
    echo "(d) memory in KiB (PSS summed over the server's processes; HWM = summed VmHWM of the phase),"
    echo "    N connections held idle, as stalled transfers and as fast (MSG_TRUNC) readers of the 1 GiB file,"
    echo "    servers freshly started; per connection = (PSS held - PSS before) / N"
    printf '%-12s %4s %9s %9s %8s %11s %8s %9s %8s %8s\n' server N "before" "idle" "per idle" \
        "stalled" "per stall" "fast" "per fast" "hwm fast"
    for line in "${mem_lines[@]}"; do
        read -r name n b_pss _ _ i_pss _ _ s_pss _ _ f_pss f_hwm <<<"$line"
        per() { [[ "$1" =~ ^[0-9]+$ ]] && echo $((($1 - b_pss) / n)) || echo "-"; }
        printf '%-12s %4s %9s %9s %8s %11s %8s %9s %8s %8s\n' "$name" "$n" "$b_pss" "$i_pss" \
            "$(per "$i_pss")" "$s_pss" "$(per "$s_pss")" "$f_pss" "$(per "$f_pss")" "${f_hwm:--}"
    done
    [ -x "$mediahost" ] || echo "mediahost    not available (apps/mediahost is not in this tree)"
    [ -x "$streambench" ] || echo "streambench  not available (apps/streambench needs the streaming layer)"
    [ ${#deaths[@]} -eq 0 ] || printf 'FAILED: %s\n' "${deaths[@]}"
}
print_results | tee "$build/compare-results.txt"
# A server that died fails the run.
[ ${#deaths[@]} -eq 0 ]
