#!/usr/bin/env bash
# Serves the same files with the media host and with nginx (sendfile on),
# both on loopback, and prints our speed as a ratio of nginx's:
#   - a whole 1 GiB file, 3 times each;
#   - 1 MB ranges in the middle of it, 50 times each;
#   - requests per second for a 100 KiB file, 100 connections (wrk, 10 s).
# Needs nginx and wrk (VRX_WITH_BENCH_TOOLS=1 bash scripts/install-deps.sh)
# and a release build of the host:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_TESTS=OFF
#   cmake --build build-release && bash benchmarks/MediaVsNginx.sh [build-release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
host_bin=$build/apps/mediahost/vrx_mediahost
nginx_port=18089
for tool in nginx wrk curl; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
[ -x "$host_bin" ] || { echo "build the host first: $host_bin" >&2; exit 1; }

work=$(mktemp -d /tmp/vrx_media_vs_nginx_XXXXXX)
host_pid=""
nginx_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill -INT "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx workers run as another user
mkdir -p "$work/media" "$work/nginx"
truncate -s 1G "$work/media/big.mp4"
head -c 102400 /dev/urandom >"$work/media/small.mp4"
chmod 644 "$work/media/"*

"$host_bin" --media "$work/media" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 100); do grep -q '^serving http://127.0.0.1:' "$work/host.out" && break; sleep 0.1; done
ours=$(grep -m1 '^serving http://127.0.0.1:' "$work/host.out" | sed 's/^serving \(http:[^ ]*\)\/ .*/\1/')
[ -n "$ours" ] || { echo "host did not start" >&2; cat "$work/host.err" >&2; exit 1; }

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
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
        listen 127.0.0.1:$nginx_port;
        root $work/media;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 50); do curl -f -s -o /dev/null "http://127.0.0.1:$nginx_port/small.mp4" && break; sleep 0.1; done
curl -f -s -o /dev/null "http://127.0.0.1:$nginx_port/small.mp4" || { echo "nginx does not serve" >&2; exit 1; }
theirs="http://127.0.0.1:$nginx_port"

# Seconds for `count` downloads of `url` with curl args `extra`.
timed() {
    local count=$1 url=$2; shift 2
    local start end
    start=$(date +%s.%N)
    for _ in $(seq "$count"); do curl -f -s -S --max-time 120 -o /dev/null "$@" "$url"; done
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

mid=$((512 * 1024 * 1024))
range="bytes=$mid-$((mid + 999999))"
t_ours=$(timed 3 "$ours/big.mp4")
t_theirs=$(timed 3 "$theirs/big.mp4")
r_ours=$(timed 50 "$ours/big.mp4" -H "Range: $range")
r_theirs=$(timed 50 "$theirs/big.mp4" -H "Range: $range")
w_ours=$(wrk -t4 -c100 -d10s "$ours/small.mp4" | awk '/Requests\/sec/ {print $2}')
w_theirs=$(wrk -t4 -c100 -d10s "$theirs/small.mp4" | awk '/Requests\/sec/ {print $2}')

printf '%-34s %12s %12s %8s\n' "measure" "ours" "nginx" "ratio"
printf '%-34s %11.2fs %11.2fs %8s\n' "1 GiB whole file x3 (time)" "$t_ours" "$t_theirs" "$(ratio "$t_theirs" "$t_ours")"
printf '%-34s %11.2fs %11.2fs %8s\n' "1 MB range in the middle x50" "$r_ours" "$r_theirs" "$(ratio "$r_theirs" "$r_ours")"
printf '%-34s %12s %12s %8s\n' "100 KiB, 100 connections (req/s)" "$w_ours" "$w_theirs" "$(ratio "$w_ours" "$w_theirs")"
echo "(ratio = ours / nginx in speed: above 1 is faster than nginx)"
