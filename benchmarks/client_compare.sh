#!/usr/bin/env bash
# Client benchmark: download throughput of one 1 GiB file from nginx
# (Debian's nginx-light, sendfile on) on loopback through the streaming
# layer's asynchronous client (benchmarks/compare/ClientDownload.cpp)
# against curl, in one run, printed as a ratio ours/curl.
#
# Not part of CI. Run from anywhere inside the repository (about 1 GiB of
# disk in the build tree, a minute or two):
#
#   bash benchmarks/client_compare.sh
#
# Settings (environment):
#   VRX_BENCH_BUILD   build tree (default: build-bench in the repository)
#   VRX_BENCH_RUNS    downloads per client, the median is printed (5)
#   VRX_BENCH_JOBS    build parallelism (6)
#   VRX_BENCH_MIB     file size in MiB (1024)
#   VRX_BENCH_NO_INSTALL=1 skip the package step (nginx-light, curl)
#   VRX_BENCH_SERVER_CPUS  pin nginx to these CPUs (taskset list, "0-3")
#   VRX_BENCH_CLIENT_CPUS  pin both clients to these ("4-6")
#
# The runs of the two clients alternate, so a slower phase of the machine
# weighs on both. Every process started here is stopped on exit; all
# traffic goes to 127.0.0.1; every wait is bounded.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VRX_BENCH_BUILD:-$repo/build-bench}
runs=${VRX_BENCH_RUNS:-5}
jobs=${VRX_BENCH_JOBS:-6}
mib_count=${VRX_BENCH_MIB:-1024}
readonly host=127.0.0.1
readonly mib=$((1024 * 1024))
readonly size=$((mib_count * mib))
# Prefixes that pin what follows (empty: not pinned).
srv_pin=() cli_pin=()
[ -z "${VRX_BENCH_SERVER_CPUS:-}" ] || srv_pin=(taskset -c "$VRX_BENCH_SERVER_CPUS")
[ -z "${VRX_BENCH_CLIENT_CPUS:-}" ] || cli_pin=(taskset -c "$VRX_BENCH_CLIENT_CPUS")
for pin in "${srv_pin[*]}" "${cli_pin[*]}"; do
    [ -z "$pin" ] || $pin true || { echo "client_compare.sh: cannot run $pin" >&2; exit 1; }
done

nginx_pid=""
tmp=""

log() { echo "client_compare.sh: $*" >&2; }

cleanup() {
    local i
    if [ -n "$nginx_pid" ]; then
        kill -TERM "$nginx_pid" 2>/dev/null || true
        for i in $(seq 50); do
            kill -0 "$nginx_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$nginx_pid" 2>/dev/null || true
    fi
    [ -n "$tmp" ] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "${VRX_BENCH_NO_INSTALL:-0}" != 1 ]; then
    VRX_WITH_BENCH_TOOLS=1 bash "$repo/scripts/install-deps.sh"
fi
for tool in nginx curl ss; do
    command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done

log "building a Release tree in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_BENCHMARKS=ON \
    -DVRX_BUILD_TESTS=OFF >"$build.cmake.log" 2>&1 || { cat "$build.cmake.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target vrx_clientdownload >"$build.build.log" 2>&1 ||
    { tail -50 "$build.build.log"; exit 1; }
ours=$build/benchmarks/compare/vrx_clientdownload
[ -x "$ours" ] || { log "no client at $ours"; exit 1; }

# Real bytes, not a sparse file: sendfile over holes would flatter both.
data=$build/bench-data
mkdir -p "$data"
file=client-$mib_count.bin
if [ "$(stat -c %s "$data/$file" 2>/dev/null || echo 0)" != "$size" ]; then
    log "writing $mib_count MiB of random data to $data/$file (once)"
    dd if=/dev/urandom of="$data/$file.part" bs=1M count="$mib_count" status=none
    mv "$data/$file.part" "$data/$file"
fi
cat "$data/$file" >/dev/null  # into the page cache

tmp=$(mktemp -d /tmp/vrx-client-compare.XXXXXX)
port=""
for p in $(seq 18400 18700); do
    ss -Hltn "sport = :$p" | grep -q . || { port=$p; break; }
done
[ -n "$port" ] || { log "no free port"; exit 1; }
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$tmp/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path $tmp/body;
    proxy_temp_path $tmp/proxy;
    fastcgi_temp_path $tmp/fastcgi;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    server {
        listen $host:$port;
        root $data;
    }
}
CONF
"${srv_pin[@]}" nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" -g 'daemon off;' \
    >"$tmp/stdout.log" 2>&1 &
nginx_pid=$!
for i in $(seq 100); do
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$tmp/error.log" >&2; exit 1; }
    ss -Hltn "sport = :$port" | grep -q . && break
    sleep 0.1
done
log "nginx $nginx_pid on $host:$port, $runs runs of $mib_count MiB per client"

# MB/s (10^6 bytes) of one download, or nothing when it failed.
run_ours() {
    local out bytes secs
    out=$(timeout 600 "${cli_pin[@]}" "$ours" "$host" "$port" "/$file" "$size") || return 1
    read -r bytes secs <<<"$out"
    [ "$bytes" = "$size" ] || return 1
    awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.1f\n", b / s / 1e6 }'
}
run_curl() {
    local out bytes speed
    out=$(timeout 600 "${cli_pin[@]}" curl -sS -o /dev/null -w '%{size_download} %{speed_download}' \
        "http://$host:$port/$file") || return 1
    read -r bytes speed <<<"$out"
    [ "$bytes" = "$size" ] || return 1
    awk -v s="$speed" 'BEGIN { printf "%.1f\n", s / 1e6 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours_runs=()
curl_runs=()
for i in $(seq "$runs"); do
    ours_runs+=("$(run_ours)") || { log "our client failed"; exit 1; }
    curl_runs+=("$(run_curl)") || { log "curl failed"; exit 1; }
done
ours_mbs=$(printf '%s\n' "${ours_runs[@]}" | median)
curl_mbs=$(printf '%s\n' "${curl_runs[@]}" | median)
printf '%-28s %10s\n' "client ($mib_count MiB GET)" "MB/s"
printf '%-28s %10s   runs: %s\n' "streaming async client" "$ours_mbs" "${ours_runs[*]}"
printf '%-28s %10s   runs: %s\n' "curl" "$curl_mbs" "${curl_runs[*]}"
awk -v a="$ours_mbs" -v b="$curl_mbs" 'BEGIN { printf "ratio ours/curl: %.2f\n", a / b }'
