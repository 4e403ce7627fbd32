#!/usr/bin/env bash
# Throughput of the streaming layer against nginx (sendfile) serving the same
# file to the same loopback reader, and the streaming layer's resident memory
# per idle connection and per transfer. Prints the medians and the ratios.
#
#   bash benchmarks/streaming_vs_nginx.sh [size-in-MiB, default 1024] [repetitions, default 5]
set -euo pipefail

size_mib="${1:-1024}"
reps="${2:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VRX_BENCH_BUILD:-$root/build-bench}"
work="$(mktemp -d /tmp/vrx-stream-bench-XXXXXX)"
chmod 755 "$work"  # nginx workers run as an unprivileged user
nginx_pid=""

cleanup() {
    if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid"
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if ! command -v nginx >/dev/null; then
    if [[ "$(id -u)" == 0 ]]; then
        apt-get install -y nginx-light >/dev/null 2>&1 || apt-get install -y nginx >/dev/null
    else
        echo "nginx is not installed (apt-get install nginx)" >&2
        exit 1
    fi
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_BENCHMARKS=ON \
    -DVRX_BUILD_TESTS=OFF -DVRX_BUILD_APPS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target StreamingThroughputBenchmark >/dev/null
bench="$build/benchmarks/StreamingThroughputBenchmark"

echo "Creating a ${size_mib} MiB file ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/media.bin"
cat "$work/media.bin" >/dev/null  # into the page cache for both servers

# nginx on a free loopback port, one worker per core, sendfile on.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$port;
        root $work;
        location / { }
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/media.bin" --max-time 1 -r 0-0; then break; fi
    sleep 0.1
done

run() {  # output json
    "$bench" --benchmark_repetitions="$reps" --benchmark_format=json "$@"
}
echo "Streaming layer ..."
VRX_BENCH_FILE="$work/media.bin" run >"$work/ours.json" 2>/dev/null
echo "nginx ..."
VRX_BENCH_FILE="$work/media.bin" VRX_BENCH_TARGET_PORT="$port" VRX_BENCH_TARGET_PATH=/media.bin \
    run --benchmark_filter=ParallelDownloads >"$work/nginx.json" 2>"$work/nginx.err" || cat "$work/nginx.err" >&2

python3 - "$work/ours.json" "$work/nginx.json" <<'PY'
import json, statistics, sys

def load(path):
    runs = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(b["run_name"], []).append(b)
    return runs

ours, nginx = load(sys.argv[1]), load(sys.argv[2])
print()
print(f"{'clients':>8} {'ours MB/s':>12} {'nginx MB/s':>12} {'ours/nginx':>11}")
for name in sorted(ours):
    if not name.startswith("ParallelDownloads/"):
        continue
    clients = name.split("/")[1]
    o = statistics.median(b["bytes_per_second"] for b in ours[name]) / 1e6
    n = statistics.median(b["bytes_per_second"] for b in nginx.get(name, [])) / 1e6 if name in nginx else float("nan")
    print(f"{clients:>8} {o:12.0f} {n:12.0f} {o / n:11.2f}")
for name, runs in ours.items():
    if name.startswith("ResidentMemoryPerConnection"):
        idle = statistics.median(b["idle_KiB_per_connection"] for b in runs)
        active = statistics.median(b["active_KiB_per_transfer"] for b in runs)
        print(f"\nresident memory with 200 connections: {idle:.1f} KiB per idle connection, "
              f"{active:.0f} KiB per active transfer (4 MiB pieces)")
PY
