#!/usr/bin/env bash
# Creates a folder of small media files for the media host to serve:
#   make-demo-media.sh [FOLDER]        (default: demo-media in the current folder)
# Either way there is a video clip.avi with the subtitle file clip.srt beside
# it (so the service's subtitle discovery can be seen), a tone and a picture.
# With ffmpeg the clip is MPEG-4 video (and there is an H.264 clip.mp4 too),
# the tone MP3 and the picture JPEG; without it (or with VRX_DEMO_NO_FFMPEG=1)
# python3 writes an uncompressed AVI, a WAV tone and a PNG picture.
set -euo pipefail
out=${1:-demo-media}
mkdir -p "$out/music"

cat >"$out/clip.srt" <<'SRT'
1
00:00:00,000 --> 00:00:02,000
Tessaryn demo clip

2
00:00:02,000 --> 00:00:04,000
Served over HTTP with byte ranges
SRT

if command -v ffmpeg >/dev/null 2>&1 && [ "${VRX_DEMO_NO_FFMPEG:-0}" != 1 ]; then
    q=(-hide_banner -loglevel error -y)
    vcodec=(-c:v libx264 -pix_fmt yuv420p)
    encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null || true)
    [[ $encoders == *libx264* ]] || vcodec=(-c:v mpeg4)
    ffmpeg "${q[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=4 \
        -f lavfi -i sine=frequency=440:duration=4 "${vcodec[@]}" -c:a aac -shortest \
        -movflags +faststart "$out/clip.mp4"
    ffmpeg "${q[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=4 \
        -f lavfi -i sine=frequency=440:duration=4 -c:v mpeg4 -q:v 4 -c:a pcm_s16le -shortest \
        "$out/clip.avi"
    ffmpeg "${q[@]}" -f lavfi -i sine=frequency=660:duration=3 -c:a libmp3lame -b:a 96k \
        "$out/music/tone.mp3" 2>/dev/null ||
        ffmpeg "${q[@]}" -f lavfi -i sine=frequency=660:duration=3 "$out/music/tone.wav"
    ffmpeg "${q[@]}" -f lavfi -i testsrc=size=320x240:duration=1 -frames:v 1 "$out/picture.jpg"
    rm -f "$out/music/tone.wav" "$out/picture.png"
else
    command -v python3 >/dev/null 2>&1 || {
        echo "make-demo-media.sh: needs ffmpeg or python3 (apt-get install ffmpeg)" >&2
        exit 1
    }
    python3 - "$out" <<'PY'
import math, os, struct, sys, zlib

out = sys.argv[1]

def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad

def riff_list(kind, payload):
    return chunk(b"LIST", kind + payload)

def frame_pixels(w, h, n):
    # Moving colour bars, bottom-up BGR rows as BI_RGB wants them.
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            bar = ((x + 4 * n) * 8 // w) % 8
            b, g, r = (255 * (bar & 1), 255 * ((bar >> 1) & 1), 255 * ((bar >> 2) & 1))
            if abs(y - h // 2) < 6:
                b = g = r = (n * 8) % 256
            row += bytes((b, g, r))
        rows.append(bytes(row))
    return b"".join(reversed(rows))

def write_avi(path, w=160, h=120, fps=10, seconds=4):
    frames = fps * seconds
    size = w * h * 3
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // fps, size * fps, 0, 0x10, frames, 0, 1,
                       size, w, h, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"DIB ", 0, 0, 0, 0, 1, fps, 0,
                       frames, size, 0xFFFFFFFF, 0, 0, 0, w, h)
    strf = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, size, 0, 0, 0, 0)
    hdrl = riff_list(b"hdrl", chunk(b"avih", avih) +
                     riff_list(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi = bytearray(b"movi")
    index = bytearray()
    for n in range(frames):
        index += struct.pack("<4sIII", b"00db", 0x10, len(movi), size)
        movi += chunk(b"00db", frame_pixels(w, h, n))
    body = b"AVI " + hdrl + chunk(b"LIST", bytes(movi)) + chunk(b"idx1", bytes(index))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)

def write_wav(path, rate=22050, seconds=3, freq=660):
    samples = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate)))
                       for i in range(rate * seconds))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)

def write_png(path, w=320, h=240):
    raw = b"".join(b"\0" + b"".join(bytes((x * 255 // w, y * 255 // h, 128)) for x in range(w))
                   for y in range(h))
    def png_chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data +
                struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
                png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))

write_avi(os.path.join(out, "clip.avi"))
for stale in ("clip.mp4", "picture.jpg", os.path.join("music", "tone.mp3")):
    if os.path.exists(os.path.join(out, stale)):
        os.remove(os.path.join(out, stale))
write_wav(os.path.join(out, "music", "tone.wav"))
write_png(os.path.join(out, "picture.png"))
PY
fi
echo "demo media in $out:" >&2
(cd "$out" && find . -type f | sort | sed 's|^\./|  |') >&2
