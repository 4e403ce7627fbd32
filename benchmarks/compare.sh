#!/usr/bin/env bash
# Comparative benchmark: our HTTP servers against nginx (Debian's
# nginx-light, sendfile on) and MiniDLNA (Debian's minidlna), serving the
# same files, side by side in one run.
#
# Run from anywhere inside the repository, as root (network namespaces;
# not part of CI; it takes about 20 minutes and ~1.1 GiB of disk in the
# build tree):
#
#   bash benchmarks/compare.sh
#   VRX_BENCH_ONLY=c VRX_BENCH_SERVER_CPUS=0-3 VRX_BENCH_CLIENT_CPUS=4-6 bash benchmarks/compare.sh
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
#   VRX_BENCH_ONLY    the parts to run, e.g. "a,c" (default: a,b,c,e,p,d, all)
#   VRX_BENCH_SERVER_CPUS  pin every server to these CPUs (taskset list, "0-3")
#   VRX_BENCH_CLIENT_CPUS  pin every client (reader, wrk) to these ("4-6"); users'
#                     clients are other devices, so best on CPUs of their own
#   VRX_BENCH_PHONE_CPUS   the two CPUs of (p) (default: the first two server
#                     CPUs, or 0,1); its clients get the client CPUs or else
#                     every other CPU
#   VRX_BENCH_NGINX_WORKERS  nginx's worker_processes (auto: one per online CPU)
#   VRX_BENCH_CLIENT_ADDRESSES  source addresses the clients spread over (10)
#   VRX_BENCH_CONNS_PER_ADDRESS  wrk connections per address and process (10;
#                     the media host serves at most 16 sessions per address)
#
# Every server runs inside a network namespace made here ("server side",
# with loopback and one end of a veth pair, 10.231.18.1); the clients run in
# the same namespace for the loopback figures and in a second namespace
# (10.231.18.2 and up) for the namespace-address figures. MiniDLNA announces
# itself by multicast, so it must never run in the machine's own namespace.
#
# The clients come from several source addresses, as real clients are
# different devices (and the media host serves at most 16 sessions per
# address): 127.0.1.1 and up on loopback, 10.231.18.2 and up in the client
# namespace. Our reader spreads its connections over them (--source); wrk
# runs as one process per address (each at most VRX_BENCH_CONNS_PER_ADDRESS
# connections, bound through benchmarks/compare/BindSource.cpp, preloaded;
# all started at once for the same time), the
# processes' 2xx answers per second are summed, and the latency figures
# come from their merged histograms (every process prints its whole
# histogram at 1 us resolution), so p50 and p99 are those of all requests.
# The same clients serve nginx, MiniDLNA and ours. Every non-2xx answer and
# socket error is counted in the table; a run with any fails (status 1)
# after printing it.
#
# What it prints (MB = 10^6 bytes; the table is kept in
# BUILD/compare-results.txt and as Markdown in BUILD/compare-results.md,
# the servers' output in BUILD/compare-logs/):
#   (a) one whole-file GET of a 1 GiB file: 1 client, 1 client reading with
#       MSG_TRUNC (the server is the limit), 8 clients; CPU time the server
#       spends per GiB sent in the MSG_TRUNC runs
#   (b) 1 MiB range GETs in the middle of that file, 1 and 8 clients, also
#       against nginx with one worker, and the time from the connect to the
#       last byte of one range (mean; p50 and p99 of each round's requests,
#       medians over the rounds)
#   (in (a), (b) and (c) the servers take turns: each round measures every
#   server once, so that a slow spell of a shared machine falls on all, and
#   starts with the next server, so that none always runs in the aftermath
#   of the same other one)
#   (c) a 100 KiB file with wrk: keep-alive and `Connection: close`, 10 and
#       100 connections, req/s with p50/p99 latency, on loopback and on the
#       namespace address; nginx with one worker and with one per core
#   (e) one client in sequence reading each answer to the end of stream
#       (`Connection: close`), microseconds per request
#   (p) phone-sized: each server held to 2 CPUs (nginx with 2 workers),
#       100 KiB with `Connection: close` at 100 connections, namespace address
#   (d) memory (summed PSS of the server's processes) with 200 idle
#       connections, 200 stalled transfers and 200 fast readers of the 1 GiB
#       file (the media host: 60, below its limit of 64 sessions), and KiB
#       of private memory per connection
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
only=${VRX_BENCH_ONLY:-a,b,c,e,p,d}
server_cpus=${VRX_BENCH_SERVER_CPUS:-}
client_cpus=${VRX_BENCH_CLIENT_CPUS:-}
phone_cpus=${VRX_BENCH_PHONE_CPUS:-}
nginx_workers=${VRX_BENCH_NGINX_WORKERS:-auto}
client_addresses=${VRX_BENCH_CLIENT_ADDRESSES:-10}
per_address=${VRX_BENCH_CONNS_PER_ADDRESS:-10}
# wrk threads per figure, shared by its processes (at least one each).
readonly wrk_threads=4
# The media host's bound (StreamingServer::kMaxSessionsPerClient).
readonly media_per_client=16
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
for part in ${only//,/ }; do
    case "$part" in
    a | b | c | d | e | p) ;;
    *) echo "compare.sh: VRX_BENCH_ONLY: no part '$part' (a, b, c, d, e, p)" >&2; exit 1 ;;
    esac
done
# want PART: whether VRX_BENCH_ONLY names it.
want() { [[ ",$only," == *",$1,"* ]]; }
[[ "$client_addresses" =~ ^[0-9]+$ ]] && [ "$client_addresses" -ge 1 ] && [ "$client_addresses" -le 60 ] ||
    { echo "compare.sh: VRX_BENCH_CLIENT_ADDRESSES must be 1 to 60" >&2; exit 1; }
[[ "$per_address" =~ ^[0-9]+$ ]] && [ "$per_address" -ge 1 ] ||
    { echo "compare.sh: VRX_BENCH_CONNS_PER_ADDRESS must be a positive number" >&2; exit 1; }
[ "$per_address" -le "$media_per_client" ] ||
    echo "compare.sh: more than $media_per_client connections per address: the media host answers 503" >&2

# cpu_list LIST: the CPUs of a taskset list ("0-2,5" -> "0 1 2 5").
cpu_list() {
    local part out=()
    for part in ${1//,/ }; do
        if [[ "$part" =~ ^([0-9]+)-([0-9]+)$ ]]; then
            mapfile -t -O "${#out[@]}" out < <(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
        elif [[ "$part" =~ ^[0-9]+$ ]]; then
            out+=("$part")
        else
            echo "compare.sh: '$1' is not a CPU list" >&2
            return 1
        fi
    done
    echo "${out[*]}"
}
for list in "$server_cpus" "$client_cpus" "$phone_cpus"; do
    [ -z "$list" ] || { cpu_list "$list" >/dev/null && taskset -c "$list" true; } ||
        { echo "compare.sh: cannot pin to '$list'" >&2; exit 1; }
done
# Prefixes that pin what follows (empty: not pinned).
srv_pin=() cli_pin=()
[ -z "$server_cpus" ] || srv_pin=(taskset -c "$server_cpus")
[ -z "$client_cpus" ] || cli_pin=(taskset -c "$client_cpus")
if [ -z "$phone_cpus" ]; then
    phone_cpus=0,1
    [ -z "$server_cpus" ] || phone_cpus=$(cpu_list "$server_cpus" | awk '{ print $1 "," ($2 == "" ? $1 : $2) }')
fi
[ "$(cpu_list "$phone_cpus" | wc -w)" = 2 ] || { echo "compare.sh: VRX_BENCH_PHONE_CPUS must name 2 CPUs" >&2; exit 1; }
# (p)'s clients: the client CPUs, or every CPU but the phone's two.
phone_client_cpus=$client_cpus
if [ -z "$phone_client_cpus" ]; then
    phone_client_cpus=$(awk -v skip=" $(cpu_list "$phone_cpus") " -v n="$(nproc)" 'BEGIN {
        for (i = 0; i < n; i++) if (index(skip, " " i " ") == 0) out = out (out == "" ? "" : ",") i
        print out }')
fi

# The clients' source addresses, as clients on several devices.
lo_sources="" ns_sources=""
for i in $(seq "$client_addresses"); do
    lo_sources+="${lo_sources:+,}127.0.1.$i"
    ns_sources+="${ns_sources:+,}10.231.18.$((i + 1))"
done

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
# The other client addresses (the first is $ns_client_ip).
for address in ${ns_sources//,/ }; do
    [ "$address" = "$ns_client_ip" ] || ip -n "$ns_cli" addr add "$address/24" dev vrxb1
done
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
# start_nginx NAME WORKERS: sets started_pid, started_port. Pinned by srv_pin.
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
    "${srv_pin[@]}" "${in_srv[@]}" "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
        -g 'daemon off;' >"$dir/stdout.log" 2>&1 &
    started_pid=$!
    started_port=$port
    pids+=("$started_pid")
    if ! wait_listening "$port" "$started_pid"; then
        log "$name did not start:"; cat "$dir/error.log" "$dir/stdout.log" >&2; exit 1
    fi
    log "$name $started_pid on port $port ($workers workers)"
}
start_nginx nginx "$nginx_workers"
nginx_pid=$started_pid nginx_port=$started_port
start_nginx nginx-1 1
nginx1_pid=$started_pid nginx1_port=$started_port

# --- MiniDLNA ------------------------------------------------------------------
# Own config, database and log in the temp folder; it listens on all the
# server namespace's addresses and announces itself on vrxb0 only.
# start_minidlna NAME: sets mdl_pid, mdl_big, mdl_small (request paths).
# Pinned by srv_pin.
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
    "${srv_pin[@]}" "${in_srv[@]}" "$minidlna_bin" -f "$dir/minidlna.conf" -P "$dir/minidlna.pid" -S \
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
# ended. Pinned by srv_pin.
start_ours() {
    local name=$1 address=$2 out=$logs/$1.out i
    shift 2
    started_port=""
    "${srv_pin[@]}" "${in_srv[@]}" "$@" >"$out" 2>"$logs/$name.err" &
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
if want c && [ -x "$mediahost" ] && start_ours mediahost-ns "$ns_server_ip" "$mediahost" --listen all \
    --state "$tmp/state-mediahost-ns" --media "$data"; then
    medians_pid=$started_pid medians_port=$started_port
    log "mediahost-ns $medians_pid on $ns_server_ip:$medians_port"
fi
if { want a || want d; } && [ -x "$streambench" ] &&
    start_ours streambench "$host" "$streambench" --file "$data/big.mp4" \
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
# Every failed request (reader error, non-2xx answer, socket error) is
# noted here, one line each, and printed with the table.
failures=$tmp/failures.txt
: >"$failures"
failed() { log "FAILED: $*"; echo "$*" >>"$failures"; }

# client_at ADDRESS: sets client_where (the pinned prefix that runs a
# client for ADDRESS: loopback clients in the server namespace,
# namespace-address clients in the client namespace) and client_sources
# (its source addresses).
client_at() {
    if [ "$1" = "$host" ]; then
        client_where=("${cli_pin[@]}" "${in_srv[@]}") client_sources=$lo_sources
    else
        client_where=("${cli_pin[@]}" "${in_cli[@]}") client_sources=$ns_sources
    fi
}

# reader_at ADDRESS PORT ARGS...: prints "MBPS REQPS P50MS P99MS" (medians
# of the repetitions; P50MS and P99MS: a request's time from its connect to
# its last byte), or
# "error" (the reason goes to standard error and the failures). The
# connections come from the client addresses in turn.
reader_at() {
    local address=$1 port=$2 out
    shift 2
    client_at "$address"
    if out=$(timeout 900 "${client_where[@]}" "$reader" --host "$address" --port "$port" \
        --source "$client_sources" "$@" 2>&1); then
        echo "$out" | tail -1 |
            sed 's/.*MB\/s=\([0-9.]*\) req\/s=\([0-9.]*\) p50_ms=\([0-9.]*\) p99_ms=\([0-9.]*\).*/\1 \2 \3 \4/'
    else
        failed "reader on $address:$port $*: $(echo "$out" | grep -E 'errors=[1-9]|usage|vrx_httpreader:' |
            head -2 | tr '\n' ' ')"
        echo "error"
    fi
}
reader_median() { reader_at "$host" "$@"; }

# verify PORT PATH RANGES: one pass byte for byte, the whole file and,
# where the server serves ranges, the middle MiB.
verify() {
    local port=$1 path=$2 ranges=$3 out
    client_at "$host"
    out=$(timeout 300 "${client_where[@]}" "$reader" --host "$host" --port "$port" --path "$path" \
        --source "$client_sources" --verify "$data/big.mp4" 2>&1) ||
        { failed "verification on port $port: $out"; return 1; }
    [ "$ranges" = ranges ] || return 0
    out=$(timeout 60 "${client_where[@]}" "$reader" --host "$host" --port "$port" --path "$path" \
        --source "$client_sources" --range "$range_first-$range_last" --verify "$data/big.mp4" 2>&1) ||
        { failed "range verification on port $port: $out"; return 1; }
}

# wrk's report script: after the run, the totals and the whole latency
# histogram (microseconds, count), so that the figures of several wrk
# processes can be merged exactly.
wrk_script=$tmp/report.lua
cat >"$wrk_script" <<'EOF'
done = function(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("vrxsummary %d %d %d %d %d %d %d\n", summary.requests,
        summary.duration, e.connect, e.read, e.write, e.status, e.timeout))
    for i = 1, #latency do
        local v, c = latency(i)
        io.write(string.format("vrxlat %d %d\n", v, c))
    end
end
EOF
bindsource=$build/benchmarks/compare/libvrx_bindsource.so
[ -f "$bindsource" ] || { log "no $bindsource"; exit 1; }

# wrk_figures ADDRESS PORT PATH CONNECTIONS [wrk options]: prints
# "REQPS P50MS P99MS NON2XX SOCKERRORS" or "error". The connections are
# spread over wrk processes of at most $per_address connections, each from
# a client address of its own, run at once for the same time. REQPS is the
# sum of the processes' 2xx answers per second (a server that refuses with
# 503 is not credited for them); p50 and p99 come from the merged
# histograms; NON2XX and SOCKERRORS are the processes' totals, also noted
# in the failures.
wrk_figures() {
    local address=$1 port=$2 path=$3 conns=$4 procs i n threads src sources wrk_pids=() out
    local rate p50 p99 status sock
    shift 4
    client_at "$address"
    read -r -a sources <<<"${client_sources//,/ }"
    procs=$(((conns + per_address - 1) / per_address))
    threads=$(((wrk_threads + procs - 1) / procs))
    out=$(mktemp -d "$tmp/wrk.XXXXXX")
    for ((i = 0; i < procs; i++)); do
        # An even share: the first (conns % procs) processes take one more.
        n=$((conns / procs + (i < conns % procs ? 1 : 0)))
        src=${sources[$((i % ${#sources[@]}))]}
        timeout $((wrk_seconds + 60)) "${client_where[@]}" env LD_PRELOAD="$bindsource" \
            VRX_BENCH_SOURCE="$src" wrk -t"$((threads < n ? threads : n))" -c"$n" \
            -d"${wrk_seconds}s" --timeout 10s -s "$wrk_script" "$@" "http://$address:$port$path" \
            >"$out/$i.log" 2>&1 &
        wrk_pids+=("$!")
    done
    for i in "${!wrk_pids[@]}"; do
        if ! wait "${wrk_pids[$i]}" || ! grep -q '^vrxsummary ' "$out/$i.log"; then
            failed "wrk $((i + 1)) of $procs on $address:$port$path $*: $(tail -3 "$out/$i.log" | tr '\n' ' ')"
            wait
            rm -rf "$out"
            echo "error"
            return
        fi
    done
    # Rate: the sum over the processes of their 2xx answers over their own
    # duration. Percentiles as wrk computes them (the smallest latency whose
    # cumulative count reaches round(p/100 * count + 0.5)), over the
    # requests of all processes.
    read -r rate status sock < <(awk '
        $1 == "vrxsummary" {
            if ($3 > 0) rate += ($2 - $7) / ($3 / 1e6)
            status += $7; sock += $4 + $5 + $6 + $8
        }
        END { printf "%.2f %d %d\n", rate, status, sock }' "$out"/*.log) || true
    read -r p50 p99 < <(awk '$1 == "vrxlat" { hist[$2] += $3 }
        END { for (v in hist) print v, hist[v] }' "$out"/*.log | sort -n | awk '
        { v[NR] = $1; c[NR] = $2; count += $2 }
        END {
            if (count == 0) exit
            r50 = int(0.50 * count + 1); r99 = int(0.99 * count + 1)
            for (i = 1; i <= NR; i++) {
                total += c[i]
                if (p50 == "" && total >= r50) p50 = v[i]
                if (p99 == "" && total >= r99) p99 = v[i]
            }
            printf "%.2f %.2f\n", p50 / 1000, p99 / 1000
        }') || true
    rm -rf "$out"
    if [ -z "${p99:-}" ] || [ -z "${sock:-}" ]; then
        failed "wrk on $address:$port$path $*: no answers"
        echo "error"
        return
    fi
    [ "$status" = 0 ] && [ "$sock" = 0 ] ||
        failed "wrk on $address:$port$path, $conns connections $*: $status non-2xx answers, $sock socket errors"
    echo "$rate $p50 $p99 $status $sock"
}

# The server's processes: PID and its children (nginx workers, MiniDLNA's
# per-request children).
family() { echo "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); }

# Memory in KiB summed over the family: "PSS HWM PRIVATE". PSS, not RSS,
# so that pages forked children share are counted once; PRIVATE (pages no
# other process maps) for what a connection costs, as the PSS of shared
# libraries moves with what else runs on the machine.
memory_kib() {
    local p pss=0 hwm=0 priv=0 v
    for p in $(family "$1"); do
        read -r v w < <(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { priv += $2 }
            END { print pss + 0, priv + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0 0)
        pss=$((pss + ${v:-0})) priv=$((priv + ${w:-0}))
        v=$(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
        hwm=$((hwm + ${v:-0}))
    done
    echo "$pss $hwm $priv"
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
    client_at "$host"
    # Generous: with the servers pinned to a few CPUs, a server that forks
    # per request (MiniDLNA) takes long to answer the last of 200 fast readers.
    local args=(--host "$host" --port "$port" --source "$client_sources" --connections "$n" --timeout 60)
    case "$mode" in
    idle) args+=(--hold "$rss_hold_seconds" --idle) ;;
    stalled) args+=(--hold "$rss_hold_seconds" --path "$path") ;;
    fast) args+=(--duration "$fast_read_seconds" --kernel-discard --path "$path") ;;
    esac
    reset_peak "$pid"
    timeout 180 "${client_where[@]}" "$reader" "${args[@]}" >"$out" 2>&1 &
    local rpid=$!
    pids+=("$rpid")
    for i in $(seq 1800); do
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
    wait "$rpid" 2>/dev/null ||
        failed "holding $n $mode connections on port $port: $(grep -E '^ready|errors=[1-9]' "$out" | tr '\n' ' ')"
    echo "${sample:-error error error}"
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
# above 1.0 always means ahead. The same row goes to md_rows as a
# Markdown table line.
md_rows=()
row() {
    local r1 r2 label
    if [ "${5:-}" = lower ]; then
        r1=$(ratio "${3%% *}" "${2%% *}") r2=$(ratio "${4%% *}" "${2%% *}")
    else
        r1=$(ratio "${2%% *}" "${3%% *}") r2=$(ratio "${2%% *}" "${4%% *}")
    fi
    rows+=("$(printf '%-58s %18s %18s %18s %7s %7s' "$1" "$2" "$3" "$4" "$r1" "$r2")")
    label=$1
    [[ "$label" != "    "* ]] || label="↳ ${label#    }"
    md_rows+=("| $label | $2 | $3 | $4 | $r1 | $r2 |")
}

machine="$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r), $("$nginx_bin" -v 2>&1 | cut -d' ' -f3) with $(($(ps -o pid= --ppid "$nginx_pid" | wc -l))) workers, $("$minidlna_bin" -V 2>&1 | head -1)"
pinning="servers on CPUs ${server_cpus:-any}, clients on ${client_cpus:-any}; (p): servers on $phone_cpus, clients on $phone_client_cpus"
log "machine: $machine"
log "pinning: $pinning"
# A server that answers wrongly is not measured: its figures would flatter it.
verify "$nginx_port" /big.mp4 ranges || exit 1
[ -z "$minidlna_pid" ] || verify "$minidlna_port" "$minidlna_big" ranges || exit 1
[ -z "$media_port" ] || verify "$media_port" /big.mp4 ranges || exit 1
[ -z "$stream_port" ] || verify "$stream_port" /big.mp4 whole || exit 1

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
# rr_rq[NAME], rr_p50[NAME], rr_p99[NAME] (medians of the rounds) and
# rr_cpu[NAME] (CPU ms of PID's family per round).
declare -A rr_mb rr_rq rr_p50 rr_p99 rr_cpu
round_robin() {
    local rounds=$1 servers=() order=() entry name port path pid r out before after
    shift
    while [ "$1" != -- ]; do servers+=("$1"); shift; done
    shift
    declare -A mbs rqs p50s p99s ticks
    for r in $(seq "$rounds"); do
        mapfile -t order < <(in_turn "$r" "${servers[@]}")
        for entry in "${order[@]}"; do
            IFS=: read -r name port path pid <<<"$entry"
            before=$(cpu_ticks "$pid")
            out=$(reader_median "$port" --path "$path" "$@" --repeat 1)
            sleep 0.2  # MiniDLNA reaps its children after the last byte
            after=$(cpu_ticks "$pid")
            mbs[$name]+="$(field "$out" 1) " rqs[$name]+="$(field "$out" 2) "
            p50s[$name]+="$(field "$out" 3) " p99s[$name]+="$(field "$out" 4) "
            ticks[$name]=$((${ticks[$name]:-0} + after - before))
        done
    done
    for entry in "${servers[@]}"; do
        IFS=: read -r name port path pid <<<"$entry"
        # shellcheck disable=SC2086 # the lists are split on purpose
        rr_mb[$name]=$(median ${mbs[$name]}) rr_rq[$name]=$(median ${rqs[$name]})
        # shellcheck disable=SC2086 # the lists are split on purpose
        rr_p50[$name]=$(median ${p50s[$name]}) rr_p99[$name]=$(median ${p99s[$name]})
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
    [ "${1:-}" != ranges ] || echo "nginx1:$nginx1_port:/big.mp4:$nginx1_pid"
}
# got NAME FIELD: a server's figure, n/a when it did not run.
got() {
    local -n values=$2
    echo "${values[$1]:-n/a}"
}

# --- (a) ---
want a && log "(a) whole-file GETs"
mapfile -t servers < <(big_servers)
for c in 1 1t 8; do
    want a || break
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
want b && log "(b) 1 MiB range GETs"
mapfile -t servers < <(big_servers ranges)
for c in 1 8; do
    want b || break
    rr_mb=() rr_rq=() rr_p50=() rr_p99=() rr_cpu=()
    rounds=$one_runs
    [ "$c" = 1 ] || rounds=$runs
    round_robin "$rounds" "${servers[@]}" -- --range "$range_first-$range_last" --connections "$c" \
        --requests "$range_requests"
    o=$(got media rr_mb) t=$(got nginx rr_mb) m=$(got minidlna rr_mb)
    row "(b) mediahost: 1 MiB range GET, $c client(s), MB/s" "$o" "$t" "$m"
    o=$(got media rr_rq) t=$(got nginx rr_rq) m=$(got minidlna rr_rq)
    row "(b) mediahost: 1 MiB range GET, $c client(s), req/s" "$o" "$t" "$m"
    row "    same, against nginx with 1 worker, req/s" "$o" "$(got nginx1 rr_rq)" "-"
    if [ "$c" = 1 ]; then
        ms() { awk -v r="$1" 'BEGIN { if (r ~ /^[0-9.]+$/ && r > 0) printf "%.3f", 1000 / r; else print r }'; }
        row "(b) mediahost: 1 MiB range, mean time to last byte, ms" "$(ms "$o")" "$(ms "$t")" \
            "$(ms "$m")" lower
        # From the connect to the last byte, percentiles of each round's
        # requests, medians over the rounds.
        row "    same, p50, ms" "$(got media rr_p50)" "$(got nginx rr_p50)" "$(got minidlna rr_p50)" lower
        row "    same, p99, ms" "$(got media rr_p99)" "$(got nginx rr_p99)" "$(got minidlna rr_p99)" lower
        row "    same, p50, against nginx with 1 worker, ms" "$(got media rr_p50)" \
            "$(got nginx1 rr_p50)" "-" lower
        row "    same, p99, against nginx with 1 worker, ms" "$(got media rr_p99)" \
            "$(got nginx1 rr_p99)" "-" lower
    fi
done

# --- (c) ---
check_servers "(b)"
# wrk_in_turn ADDRESS CONNS SERVER... -- WRK OPTIONS: SERVER is NAME:PORT:PATH.
# $wrk_rounds rounds with the servers taking turns; sets wrk_got[NAME] to
# "REQPS P50MS P99MS FAILED", the first three the medians of the rounds,
# FAILED "NON2XX/SOCKERRORS" summed over them ("error" for a round that
# gave no figures).
declare -A wrk_got
wrk_in_turn() {
    local address=$1 conns=$2 servers=() order=() entry name port path r out
    shift 2
    while [ "$1" != -- ]; do servers+=("$1"); shift; done
    shift
    declare -A rq p50 p99 bad sock
    for r in $(seq "$wrk_rounds"); do
        mapfile -t order < <(in_turn "$r" "${servers[@]}")
        for entry in "${order[@]}"; do
            IFS=: read -r name port path <<<"$entry"
            out=$(wrk_figures "$address" "$port" "$path" "$conns" "$@")
            rq[$name]+="$(field "$out" 1) " p50[$name]+="$(field "$out" 2) "
            p99[$name]+="$(field "$out" 3) "
            if [ "$out" = error ]; then
                bad[$name]=error
            elif [ "${bad[$name]:-}" != error ]; then
                bad[$name]=$((${bad[$name]:-0} + $(field "$out" 4)))
                sock[$name]=$((${sock[$name]:-0} + $(field "$out" 5)))
            fi
        done
    done
    for entry in "${servers[@]}"; do
        IFS=: read -r name port path <<<"$entry"
        out=error
        [ "${bad[$name]:-error}" = error ] || out=${bad[$name]}/${sock[$name]}
        # shellcheck disable=SC2086 # the lists are split on purpose
        wrk_got[$name]="$(median ${rq[$name]}) $(median ${p50[$name]}) $(median ${p99[$name]}) $out"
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
            errors_row "$(field "$o" 4)" "$(field "$t" 4)" "$(field "$m" 4)" "$(field "$t1" 4)"
        done
    done
}
# errors_row OURS NGINX MINIDLNA NGINX1: the non-2xx answers and socket
# errors of a wrk figure, summed over its rounds (all should be 0/0).
errors_row() {
    rows+=("$(printf '%-58s %18s %18s %18s %15s' "    same, non-2xx/socket errors (all rounds)" "$1" "$2" \
        "$3" "1 worker: $4")")
    md_rows+=("| ↳ same, non-2xx/socket errors (all rounds) | $1 | $2 | $3 | 1 worker: $4 | |")
}
if want c; then
    log "(c) wrk, 100 KiB file"
    c_rows "$host" loopback "$media_port" "$media_pid"
    c_rows "$ns_server_ip" "namespace address" "$medians_port" "$medians_pid"
fi

# --- (e) ---
check_servers "(c)"
seq_us() {
    local out
    out=$(reader_median "$1" --path "$2" --requests "$sequential_requests" --to-eof --repeat 3)
    awk -v r="$(field "$out" 2)" 'BEGIN { if (r ~ /^[0-9.]+$/ && r > 0) printf "%.0f", 1e6 / r; else print "error" }'
}
if want e; then
    log "(e) sequential client reading to end of stream"
    t=$(seq_us "$nginx_port" /small.mp4)
    m=n/a
    [ -z "$minidlna_pid" ] || m=$(seq_us "$minidlna_port" "$minidlna_small")
    o=n/a
    [ -z "$media_pid" ] || o=$(seq_us "$media_port" /small.mp4)
    row "(e) 100 KiB, 1 client in sequence, to end of stream, us/req" "$o" "$t" "$m" lower
fi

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

# --- (p) ---
check_servers "(e)"
# A phone-sized server: each held to two CPUs, nginx with two workers, the
# clients on other CPUs (other devices). nginx and the media host are
# started on those CPUs; MiniDLNA (one process, a child per request) is
# moved there for the phase and back.
# set_affinity PID LIST: every thread of PID's family to LIST.
set_affinity() {
    local p
    for p in $(family "$1"); do
        taskset -a -p -c "$2" "$p" >/dev/null 2>&1 || true
    done
}
if want p; then
    log "(p) each server on CPUs $phone_cpus, clients on $phone_client_cpus"
    saved_srv_pin=("${srv_pin[@]}") saved_cli_pin=("${cli_pin[@]}")
    srv_pin=(taskset -c "$phone_cpus") cli_pin=(taskset -c "$phone_client_cpus")
    start_nginx nginx-2 2
    nginx2_pid=$started_pid nginx2_port=$started_port
    phone_pid="" phone_port=""
    if [ -x "$mediahost" ] && start_ours mediahost-p "$ns_server_ip" "$mediahost" --listen all \
        --state "$tmp/state-mediahost-p" --media "$data"; then
        phone_pid=$started_pid phone_port=$started_port
        log "mediahost-p $phone_pid on $ns_server_ip:$phone_port"
    fi
    minidlna_cpus=""
    if [ -n "$minidlna_pid" ]; then
        minidlna_cpus=$(taskset -p -c "$minidlna_pid" | sed 's/.*: //')
        set_affinity "$minidlna_pid" "$phone_cpus"
    fi
    servers=("nginx:$nginx2_port:/small.mp4")
    [ -z "$minidlna_pid" ] || servers+=("minidlna:$minidlna_port:$minidlna_small")
    [ -z "$phone_pid" ] || servers+=("ours:$phone_port:/small.mp4")
    wrk_got=()
    wrk_in_turn "$ns_server_ip" 100 "${servers[@]}" -- -H "Connection: close"
    t=$(got nginx wrk_got) m=$(got minidlna wrk_got) o=$(got ours wrk_got)
    row "(p) 2 CPUs, namespace address: 100 KiB, close, 100 conns, req/s" "$(field "$o" 1)" \
        "$(field "$t" 1)" "$(field "$m" 1)"
    row "    same, p50 latency, ms" "$(field "$o" 2)" "$(field "$t" 2)" "$(field "$m" 2)" lower
    row "    same, p99 latency, ms" "$(field "$o" 3)" "$(field "$t" 3)" "$(field "$m" 3)" lower
    errors_row "$(field "$o" 4)" "$(field "$t" 4)" "$(field "$m" 4)" "-"
    check_alive mediahost-p "$phone_pid" "(p)" || phone_pid=""
    [ -z "$minidlna_pid" ] || set_affinity "$minidlna_pid" "$minidlna_cpus"
    [ -z "$phone_pid" ] || stop_pid "$phone_pid"
    stop_pid "$nginx2_pid"
    srv_pin=("${saved_srv_pin[@]}") cli_pin=("${saved_cli_pin[@]}")
fi

# --- (d) ---
check_servers "(p)"
want d && log "(d) memory with $rss_connections connections ($rss_connections_media for the media host)"
# Fresh processes, so that heap kept from (a)-(e) does not hide what a
# connection costs.
if ! want d; then
    media_pid="" stream_pid=""
fi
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
if want d && [ -n "$minidlna_pid" ]; then
    stop_pid "$minidlna_pid"
    minidlna_pid=""
    start_minidlna minidlna-d && minidlna_pid=$mdl_pid minidlna_big=$mdl_big
fi
# settled_memory PID: memory_kib once PSS has settled (two samples a second
# apart within 1 %, at most 20 s): a server just started may still be
# indexing or freeing what indexing took.
settled_memory() {
    local last now i
    last=$(memory_kib "$1")
    for i in $(seq 20); do
        sleep 1
        now=$(memory_kib "$1")
        awk -v a="${last%% *}" -v b="${now%% *}" 'BEGIN { d = a - b; exit !(d * d * 1e4 <= b * b) }' && break
        last=$now
    done
    echo "$now"
}
memory_rows() {
    local label=$1 pid=$2 port=$3 path=$4 n=${5:-$rss_connections} base idle stalled fast
    base=$(settled_memory "$pid")
    idle=$(held_memory "$pid" "$port" idle "" "$n")
    stalled=$(held_memory "$pid" "$port" stalled "$path" "$n")
    fast=$(held_memory "$pid" "$port" fast "$path" "$n")
    echo "$label $n $base | $idle | $stalled | $fast"
}
mem_lines=()
if want d; then
    mem_lines+=("$(memory_rows nginx "$nginx_pid" "$nginx_port" /big.mp4)")
    [ -z "$minidlna_pid" ] ||
        mem_lines+=("$(memory_rows minidlna "$minidlna_pid" "$minidlna_port" "$minidlna_big")")
    [ -z "$media_pid" ] ||
        mem_lines+=("$(memory_rows mediahost "$media_pid" "$media_port" /big.mp4 "$rss_connections_media")")
    [ -z "$stream_pid" ] || mem_lines+=("$(memory_rows streambench "$stream_pid" "$stream_port" /big.mp4)")
fi
check_servers "(d)"

print_results() {
    echo "machine: $machine"
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), parts $only"
    echo "pinning: $pinning"
    echo "client: vrx_httpreader (1 MiB SO_RCVBUF and read buffer, new connection per request) and wrk;"
    echo "        servers and loopback clients in one network namespace, namespace-address clients in a second;"
    echo "        from $client_addresses source addresses (127.0.1.x, 10.231.18.x), wrk as one process per"
    echo "        $per_address connections, each from its own address (rates summed, latency histograms merged)"
    echo
    printf '%-58s %18s %18s %18s %7s %7s\n' "figure (median of $one_runs runs, 8 clients: $runs; wrk: $wrk_rounds ${wrk_seconds} s runs)" \
        "ours" "nginx" "MiniDLNA" "/nginx" "/MDLNA"
    echo "(ratios: above 1.00 means ours is ahead, also for costs such as ms and CPU; n/a: not in this build;"
    echo " (a), (b) and (c): the servers take turns in each round, so a slow spell falls on all alike,"
    echo " and each round starts with the next server)"
    printf '%s\n' "${rows[@]}"
    echo
    [ ${#mem_lines[@]} -gt 0 ] || { print_failures; return; }
    echo "(d) memory in KiB, servers freshly started: PSS summed over the server's processes before and"
    echo "    with N connections held idle, as stalled transfers and as fast (MSG_TRUNC) readers of the 1 GiB"
    echo "    file; per connection = (private memory held - private memory before) / N (private: pages no other"
    echo "    process maps; PSS of shared libraries moves with what else runs); HWM = summed VmHWM, fast phase"
    printf '%-12s %4s %10s %9s %9s %9s %11s %9s %9s %9s %9s\n' server N "PSS before" "PSS idle" \
        "PSS stall" "PSS fast" "priv before" "per idle" "per stall" "per fast" "HWM fast"
    for line in "${mem_lines[@]}"; do
        read -r name n b_pss _ b_priv _ i_pss _ i_priv _ s_pss _ s_priv _ f_pss f_hwm f_priv <<<"$line"
        per() { [[ "$1" =~ ^[0-9]+$ ]] && [[ "$b_priv" =~ ^[0-9]+$ ]] && echo $((($1 - b_priv) / n)) || echo "-"; }
        printf '%-12s %4s %10s %9s %9s %9s %11s %9s %9s %9s %9s\n' "$name" "$n" "$b_pss" "$i_pss" "$s_pss" \
            "$f_pss" "$b_priv" "$(per "$i_priv")" "$(per "$s_priv")" "$(per "$f_priv")" "${f_hwm:--}"
    done
    [ -x "$mediahost" ] || echo "mediahost    not available (apps/mediahost is not in this tree)"
    [ -x "$streambench" ] || echo "streambench  not available (apps/streambench needs the streaming layer)"
    print_failures
}
print_failures() {
    [ ${#deaths[@]} -eq 0 ] || printf 'FAILED: %s\n' "${deaths[@]}"
    if [ -s "$failures" ]; then
        echo
        echo "FAILED REQUESTS ($(wc -l <"$failures") figures; their rates count only 2xx answers):"
        sed 's/^/  /' "$failures"
    else
        echo "no failed requests: every answer was 2xx/206, no socket errors"
    fi
}
# The same figures as a Markdown table, for pasting.
print_markdown() {
    echo "$machine; $(date -u '+%Y-%m-%d %H:%M UTC'); parts $only; $pinning"
    echo
    echo "| figure | ours | nginx | MiniDLNA | /nginx | /MiniDLNA |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${md_rows[@]}"
}
print_results | tee "$build/compare-results.txt"
print_markdown >"$build/compare-results.md"
log "results in $build/compare-results.txt and (Markdown) compare-results.md"
# A server that died or a failed request fails the run.
[ ${#deaths[@]} -eq 0 ] && [ ! -s "$failures" ]
