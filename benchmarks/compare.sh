#!/usr/bin/env bash
# Comparative benchmark: our HTTP servers against nginx (Debian's
# nginx-light, sendfile on) serving the same files on loopback, in one run.
#
# Run from anywhere inside the repository, as root or with sudo rights for
# the package step (not part of CI; it takes a few minutes and ~1.1 GiB of
# disk in the build tree):
#
#   bash benchmarks/compare.sh
#
# Settings (environment):
#   VRX_BENCH_BUILD   build tree (default: build-bench in the repository)
#   VRX_BENCH_RUNS    runs per throughput figure, the median is printed (5)
#   VRX_BENCH_JOBS    build parallelism (6)
#   VRX_BENCH_WRK_SECONDS  duration of each wrk run (5)
#   VRX_BENCH_NO_INSTALL=1 skip the package step (nginx-light, wrk)
#
# What it prints (MB = 10^6 bytes; the table is kept in BUILD/compare-results.txt,
# the servers' output in BUILD/compare-logs/):
#   (a) one whole-file GET of a 1 GiB file, 1 and 8 parallel clients
#   (b) 1 MiB range GETs in the middle of that file, 1 and 8 clients
#   (c) requests/s for a 100 KiB file, 100 connections (wrk)
#   (d) server memory (VmRSS, VmHWM) with 200 idle connections and with
#       200 stalled transfers of the 1 GiB file
# "Ours" is the media host program (apps/mediahost, port 12345 or the next
# free one) and, for the streaming-layer figures, apps/streambench (1 GiB
# sent in 4 MiB pieces from payload_sent). A program that is not in the
# build tree is shown as "not available". The client is our own reader
# (benchmarks/compare/HttpReader.cpp); curl cannot read fast enough.
#
# Every process started here is stopped on exit; all traffic goes to
# 127.0.0.1; every wait is bounded.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VRX_BENCH_BUILD:-$repo/build-bench}
runs=${VRX_BENCH_RUNS:-5}
jobs=${VRX_BENCH_JOBS:-6}
wrk_seconds=${VRX_BENCH_WRK_SECONDS:-5}
readonly host=127.0.0.1
readonly big_size=$((1024 * 1024 * 1024))
readonly small_size=$((100 * 1024))
readonly mib=$((1024 * 1024))
readonly range_first=$((big_size / 2))
readonly range_last=$((range_first + mib - 1))
readonly range_requests=200
readonly rss_connections=200
readonly rss_hold_seconds=6

pids=()
tmp=""

log() { echo "compare.sh: $*" >&2; }

# Stops what this script started and has not reaped yet (a reaped pid
# may belong to someone else by now): TERM, a bounded wait, then KILL.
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
    [ -n "$tmp" ] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- tools and build ---------------------------------------------------------
if [ "${VRX_BENCH_NO_INSTALL:-0}" != 1 ]; then
    VRX_WITH_BENCH_TOOLS=1 bash "$repo/scripts/install-deps.sh"
fi
for tool in nginx wrk ss; do
    command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done
nginx_bin=$(command -v nginx)

log "building a Release tree in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_BENCHMARKS=ON \
    -DVRX_BUILD_APPS=ON -DVRX_BUILD_TESTS=OFF >"$build.cmake.log" 2>&1 || { cat "$build.cmake.log"; exit 1; }
cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
reader=$build/benchmarks/compare/vrx_httpreader
mediahost=$build/apps/mediahost/vrx_mediahost
streambench=$build/apps/streambench/vrx_streambench
[ -x "$reader" ] || { log "no reader at $reader"; exit 1; }

# --- data --------------------------------------------------------------------
# Real bytes, not a sparse file: sendfile over holes would flatter nginx.
data=$build/bench-data
mkdir -p "$data"
if [ "$(stat -c %s "$data/big.mp4" 2>/dev/null || echo 0)" != "$big_size" ]; then
    log "writing 1 GiB of random data to $data/big.mp4 (once)"
    dd if=/dev/urandom of="$data/big.mp4.part" bs=4M count=$((big_size / (4 * mib))) \
        status=none
    mv "$data/big.mp4.part" "$data/big.mp4"
fi
if [ "$(stat -c %s "$data/small.mp4" 2>/dev/null || echo 0)" != "$small_size" ]; then
    head -c "$small_size" /dev/urandom >"$data/small.mp4"
fi
# Warm the page cache so the first server measured is not penalised.
cat "$data/big.mp4" >/dev/null

tmp=$(mktemp -d /tmp/vrx-compare.XXXXXX)
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

port_free() { ! ss -Hltn "sport = :$1" | grep -q .; }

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
nginx_port=$(free_port)
mkdir -p "$tmp/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$tmp/nginx/nginx.conf" <<EOF
$user_line
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
worker_rlimit_nofile 65536;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    server {
        listen $host:$nginx_port;
        root $data;
    }
}
EOF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" \
    -g 'daemon off;' >"$tmp/nginx/stdout.log" 2>&1 &
nginx_pid=$!
pids+=("$nginx_pid")
if ! wait_listening "$nginx_port" "$nginx_pid"; then
    log "nginx did not start:"; cat "$tmp/nginx/error.log" "$tmp/nginx/stdout.log" >&2; exit 1
fi
log "nginx $nginx_pid on $host:$nginx_port"

# --- our servers ---------------------------------------------------------------
# Their output stays in BUILD/compare-logs/ after the run.
logs=$build/compare-logs
rm -rf "$logs"
mkdir -p "$logs"

# start_ours NAME COMMAND...: starts a program that prints
# "http://127.0.0.1:PORT/" once it serves; sets started_pid, started_port.
# Started from this shell (not a subshell) so that `wait` can tell how it
# ended.
start_ours() {
    local name=$1 out=$logs/$1.out i
    shift
    started_port=""
    "$@" >"$out" 2>"$logs/$name.err" &
    started_pid=$!
    pids+=("$started_pid")
    for i in $(seq 100); do
        started_port=$(grep -o "http://$host:[0-9]*/" "$out" 2>/dev/null | head -1 |
            sed 's/.*:\([0-9]*\)\//\1/')
        [ -n "$started_port" ] && return 0
        kill -0 "$started_pid" 2>/dev/null || break
        sleep 0.1
    done
    log "$name did not start:"; cat "$out" "$logs/$name.err" >&2
    kill -TERM "$started_pid" 2>/dev/null || true
    return 1
}

media_pid="" media_port="" stream_pid="" stream_port=""
media_name=mediahost stream_name=streambench
if [ -x "$mediahost" ] && start_ours mediahost "$mediahost" --media "$data"; then
    media_pid=$started_pid media_port=$started_port
    log "mediahost $media_pid on $host:$media_port"
fi
if [ -x "$streambench" ] && start_ours streambench "$streambench" --file "$data/big.mp4" --port 0; then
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
    check_alive "$stream_name" "$stream_pid" "$1" || stream_pid=""
}

# --- measuring -----------------------------------------------------------------
# reader PORT ARGS...: prints "MBPS REQPS" (medians), or "error" (the
# reason goes to standard error).
reader_median() {
    local port=$1 out
    shift
    if out=$(timeout 900 "$reader" --host "$host" --port "$port" "$@" 2>&1); then
        echo "$out" | tail -1 | sed 's/.*MB\/s=\([0-9.]*\) req\/s=\([0-9.]*\).*/\1 \2/'
    else
        log "reader on port $port $*: $(echo "$out" | grep -o 'first_error=.*' | head -1)"
        echo "error"
    fi
}

# One verification pass per server, byte for byte: the whole file and,
# where the server serves ranges, the middle MiB.
verify() {
    local port=$1 ranges=$2 out
    out=$(timeout 300 "$reader" --host "$host" --port "$port" --path /big.mp4 \
        --verify "$data/big.mp4" 2>&1) || { log "verification on port $port failed: $out"; return 1; }
    [ "$ranges" = ranges ] || return 0
    out=$(timeout 60 "$reader" --host "$host" --port "$port" --path /big.mp4 \
        --range "$range_first-$range_last" --verify "$data/big.mp4" 2>&1) ||
        { log "range verification on port $port failed: $out"; return 1; }
}

wrk_rate() {
    local port=$1 path=$2 out rate bad
    shift 2
    out=$(timeout $((wrk_seconds + 60)) wrk -t4 -c100 -d"${wrk_seconds}s" --timeout 10s "$@" \
        "http://$host:$port$path" 2>&1) || { echo "error"; return; }
    rate=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
    bad=$(echo "$out" | awk '/Non-2xx/ {print $NF}')
    echo "${rate:-error}${bad:+ ($bad non-2xx)}"
}

# Sum of VmRSS and VmHWM (KiB) over a process and its children.
memory_kib() {
    local pid=$1 p rss=0 hwm=0 v
    for p in "$pid" $(ps -o pid= --ppid "$pid"); do
        v=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
        rss=$((rss + ${v:-0}))
        v=$(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
        hwm=$((hwm + ${v:-0}))
    done
    echo "$rss $hwm"
}

# Restarts VmHWM from the current RSS (Linux 4.0+, own processes), so the
# peak belongs to the phase that follows; best effort.
reset_peak() {
    local p
    for p in "$1" $(ps -o pid= --ppid "$1"); do
        { echo 5 >"/proc/$p/clear_refs"; } 2>/dev/null || true
    done
}

# Holds 200 connections on PORT (idle, or stalled transfers of PATH) and
# prints "RSS HWM" of PID while they are held.
held_memory() {
    local pid=$1 port=$2 mode=$3 path=$4 out=$tmp/hold.$$.log i sample=""
    local args=(--host "$host" --port "$port" --connections "$rss_connections"
        --hold "$rss_hold_seconds" --timeout 30)
    [ "$mode" = idle ] && args+=(--idle) || args+=(--path "$path")
    reset_peak "$pid"
    timeout 120 "$reader" "${args[@]}" >"$out" 2>&1 &
    local rpid=$!
    pids+=("$rpid")
    for i in $(seq 600); do
        if grep -q "^ready" "$out"; then
            grep -q "^ready $rss_connections of" "$out" && sample=$(memory_kib "$pid")
            break
        fi
        kill -0 "$rpid" 2>/dev/null || break
        sleep 0.05
    done
    wait "$rpid" 2>/dev/null || true
    echo "${sample:-error}"
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'
}

rows=()
row() { rows+=("$(printf '%-54s %14s %14s %10s' "$1" "$2" "$3" "$4")"); }

# throughput_rows NAME PORT: 1 GiB whole-file rows for one of our servers,
# each next to an nginx figure measured just before it.
throughput_rows() {
    local name=$1 port=$2 c mode ours theirs o t label
    for c in 1 1t 8; do
        mode=()
        label="$c client"
        [ "$c" = 8 ] && label="8 clients"
        if [ "$c" = 1t ]; then
            # The reader's own copy caps one connection; MSG_TRUNC lifts that.
            mode=(--kernel-discard)
            c=1
            label="1 client, MSG_TRUNC"
        fi
        theirs=$(reader_median "$nginx_port" --path /big.mp4 --connections "$c" --repeat "$runs" \
            "${mode[@]}")
        t=${theirs%% *}
        o="not available"
        if [ -n "$port" ]; then
            ours=$(reader_median "$port" --path /big.mp4 --connections "$c" --repeat "$runs" \
                "${mode[@]}")
            o=${ours%% *}
        fi
        row "(a) $name: 1 GiB GET, $label, MB/s" "$o" "$t" "$(ratio "$o" "$t")"
    done
}

machine="$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r), $("$nginx_bin" -v 2>&1 | cut -d' ' -f3) with $(($(ps -o pid= --ppid "$nginx_pid" | wc -l))) workers"
log "machine: $machine"
verify "$nginx_port" ranges
[ -z "$media_port" ] || verify "$media_port" ranges
[ -z "$stream_port" ] || verify "$stream_port" whole

log "(a) whole-file GETs"
throughput_rows mediahost "$media_port"
throughput_rows streambench "$stream_port"

check_servers "(a)"
log "(b) 1 MiB range GETs"
for c in 1 8; do
    args=(--path /big.mp4 --range "$range_first-$range_last" --connections "$c"
        --requests "$range_requests" --repeat "$runs")
    theirs=$(reader_median "$nginx_port" "${args[@]}")
    if [ -n "$media_port" ]; then ours=$(reader_median "$media_port" "${args[@]}"); else ours="n/a n/a"; fi
    o_mb=${ours%% *} o_rq=${ours##* } t_mb=${theirs%% *} t_rq=${theirs##* }
    [ -n "$media_port" ] || { o_mb="not available"; o_rq="not available"; }
    [ "${ours%% *}" = error ] && { o_mb=error; o_rq=error; }
    row "(b) mediahost: 1 MiB range GET, $c client(s), MB/s" "$o_mb" "$t_mb" "$(ratio "$o_mb" "$t_mb")"
    row "(b) mediahost: 1 MiB range GET, $c client(s), req/s" "$o_rq" "$t_rq" "$(ratio "$o_rq" "$t_rq")"
done

check_servers "(b)"
log "(c) wrk, 100 KiB file, 100 connections"
t=$(wrk_rate "$nginx_port" /small.mp4)
tc=$(wrk_rate "$nginx_port" /small.mp4 -H "Connection: close")
o="not available" oc="not available"
if [ -n "$media_port" ]; then
    o=$(wrk_rate "$media_port" /small.mp4)
    oc=$(wrk_rate "$media_port" /small.mp4 -H "Connection: close")
fi
row "(c) mediahost: 100 KiB GET, 100 conns, req/s" "$o" "$t" "$(ratio "${o%% *}" "${t%% *}")"
row "(c) mediahost: same, Connection: close, req/s" "$oc" "$tc" "$(ratio "${oc%% *}" "${tc%% *}")"

check_servers "(c)"
log "(d) memory with $rss_connections connections"
# Fresh processes, so that heap kept from (a)-(c) does not hide what a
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
if [ -n "$media_pid" ]; then
    stop_pid "$media_pid"
    media_pid=""
    media_name=mediahost-d
    if start_ours "$media_name" "$mediahost" --media "$data"; then
        media_pid=$started_pid media_port=$started_port
    fi
fi
if [ -n "$stream_pid" ]; then
    stop_pid "$stream_pid"
    stream_pid=""
    stream_name=streambench-d
    if start_ours "$stream_name" "$streambench" --file "$data/big.mp4" --port 0; then
        stream_pid=$started_pid stream_port=$started_port
    fi
fi
memory_rows() {
    local label=$1 pid=$2 port=$3 path=$4 base idle active
    base=$(memory_kib "$pid")
    idle=$(held_memory "$pid" "$port" idle "")
    active=$(held_memory "$pid" "$port" active "$path/big.mp4")
    echo "$label $base | $idle | $active"
}
mem_lines=()
mem_lines+=("$(memory_rows nginx "$nginx_pid" "$nginx_port" "")")
[ -n "$media_pid" ] && mem_lines+=("$(memory_rows mediahost "$media_pid" "$media_port" "")")
[ -n "$stream_pid" ] && mem_lines+=("$(memory_rows streambench "$stream_pid" "$stream_port" "")")
check_servers "(d)"

print_results() {
    echo "machine: $machine"
    echo "client: vrx_httpreader, 1 MiB SO_RCVBUF and read buffer, new connection per request"
    echo
    printf '%-54s %14s %14s %10s\n' "figure (median of $runs runs)" "ours" "nginx" "ours/nginx"
    printf '%s\n' "${rows[@]}"
    echo
    echo "(d) memory in KiB (VmRSS; VmHWM = peak of the phase), $rss_connections connections, our servers freshly started;"
    echo "    per connection = (VmRSS held - VmRSS before) / $rss_connections; nginx: master + workers"
    printf '%-12s %10s %10s %10s %10s %12s %10s %10s\n' server "rss before" "rss idle" \
        "hwm idle" "per idle" "rss active" "hwm active" "per active"
    for line in "${mem_lines[@]}"; do
        read -r name b_rss b_hwm _ i_rss i_hwm _ a_rss a_hwm <<<"$line"
        per_idle="-" per_active="-"
        [[ "$i_rss" =~ ^[0-9]+$ ]] && per_idle=$(((i_rss - b_rss) / rss_connections))
        [[ "$a_rss" =~ ^[0-9]+$ ]] && per_active=$(((a_rss - b_rss) / rss_connections))
        printf '%-12s %10s %10s %10s %10s %12s %10s %10s\n' "$name" "$b_rss" "$i_rss" "${i_hwm:--}" \
            "$per_idle" "$a_rss" "${a_hwm:--}" "$per_active"
    done
    [ -x "$mediahost" ] || echo "mediahost    not available (apps/mediahost is not in this tree)"
    [ -x "$streambench" ] || echo "streambench  not available (apps/streambench needs the streaming layer)"
    [ ${#deaths[@]} -eq 0 ] || printf 'FAILED: %s\n' "${deaths[@]}"
}
print_results | tee "$build/compare-results.txt"
# A server that died fails the run.
[ ${#deaths[@]} -eq 0 ]
