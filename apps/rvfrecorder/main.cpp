// vrx_rvfrecorder: fills the live-recording ring file the media service
// streams as /livestream.avi. It stands in for the phone's recorder: the
// data come from an input file (an MPEG-TS or AVI recording, for example)
// or from a generated pattern, at a chosen rate or as fast as the reader
// frees blocks.
//
// An existing ring file is replaced the way a re-creation replaces it, so a
// reader still following it starts over at block 0.
//
// Signals: SIGHUP starts a fresh ring (truncate to 0, hold, lay out 90
// empty blocks, restart at block 0 with the input from its start); SIGINT
// and SIGTERM stop after the block in progress.
//
// "RING.pid" next to the ring holds the recorder's process id and a
// generation, raised once the old ring has been emptied for a fresh one:
// a host asks for a fresh ring with SIGHUP and waits for the new
// generation, so that each new viewer gets a clean stream.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/rvfrecorder/RvfRingWriter.h"

namespace {

using vrx_rvfrecorder::RvfRingWriter;
namespace layout = mediasharedevice::dms_streaming;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_recreate{false};
// Set by every signal: ends a wait for a free block early.
std::atomic<bool> g_wake{false};

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
    g_wake.store(true);
}
extern "C" void OnRecreateSignal(int) {
    g_recreate.store(true);
    g_wake.store(true);
}

struct Options {
    std::string ring = "/mnt/sdcard/Android/data/temp_rvf";
    std::string input;   // empty: generated pattern
    bool loop = false;   // restart the input at its end
    long long rate = 0;  // bytes per second; 0: as fast as blocks are freed
    long long block_data = layout::kRvfMaxDataLength;
    long long blocks = 0;          // stop after this many blocks; 0: no limit
    long long recreate_every = 0;  // re-create the ring after every N blocks; 0: never
    long long hold_ms = RvfRingWriter::kDefaultRecreateHoldMs;
    bool verbose = false;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: vrx_rvfrecorder [options]\n"
                 "  --ring PATH          ring file (default /mnt/sdcard/Android/data/temp_rvf)\n"
                 "  --input FILE         feed this file (default: generated pattern)\n"
                 "  --loop               start the input again at its end\n"
                 "  --rate N[k|m]        bytes per second (default 0: as fast as blocks free)\n"
                 "  --block-data N       data bytes per block, 1..%lld (default %lld)\n"
                 "  --blocks N           stop after N blocks (default 0: no limit)\n"
                 "  --recreate-every N   re-create the ring after every N blocks\n"
                 "  --hold-ms N          keep a replaced ring empty this long (default %d)\n"
                 "  --verbose            one line per block\n"
                 "signals: HUP re-creates the ring, INT/TERM stop\n",
                 layout::kRvfMaxDataLength, layout::kRvfMaxDataLength,
                 RvfRingWriter::kDefaultRecreateHoldMs);
}

bool ParseCount(const std::string& text, long long& out, bool allow_suffix = false) {
    long long scale = 1;
    std::string digits = text;
    if (allow_suffix && !digits.empty()) {
        char last = digits.back();
        if (last == 'k' || last == 'K') {
            scale = 1000;
        } else if (last == 'm' || last == 'M') {
            scale = 1000000;
        }
        if (scale != 1) {
            digits.pop_back();
        }
    }
    if (digits.empty()) {
        return false;
    }
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || out < 0 ||
        out > (1LL << 40) / scale) {
        return false;
    }
    out *= scale;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            std::exit(0);
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--ring") {
            if (!value(o.ring))
                return false;
        } else if (a == "--input") {
            if (!value(o.input))
                return false;
        } else if (a == "--rate") {
            if (!value(v) || !ParseCount(v, o.rate, true))
                return false;
        } else if (a == "--block-data") {
            if (!value(v) || !ParseCount(v, o.block_data) || o.block_data < 1 ||
                o.block_data > layout::kRvfMaxDataLength)
                return false;
        } else if (a == "--blocks") {
            if (!value(v) || !ParseCount(v, o.blocks))
                return false;
        } else if (a == "--recreate-every") {
            if (!value(v) || !ParseCount(v, o.recreate_every))
                return false;
        } else if (a == "--hold-ms") {
            if (!value(v) || !ParseCount(v, o.hold_ms) || o.hold_ms > 600000)
                return false;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Sleeps until `when`, waking early for a stop or re-create request.
void SleepUntil(std::chrono::steady_clock::time_point when) {
    while (!g_stop.load() && !g_recreate.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= when) {
            return;
        }
        auto step = std::min<std::chrono::steady_clock::duration>(when - now,
                                                                  std::chrono::milliseconds(50));
        std::this_thread::sleep_for(step);
    }
}

// Fills `out` with the next block's data; false at the end of the input.
class Source {
  public:
    explicit Source(const Options& o) : o_(o) {
        if (!o_.input.empty()) {
            in_.open(o_.input, std::ios::binary);
        }
    }
    bool ok() const { return o_.input.empty() || in_.is_open(); }

    // The recording from its start again.
    void Restart() {
        sequence_ = 0;
        restarted_empty_ = false;
        if (in_.is_open()) {
            in_.clear();
            in_.seekg(0);
        }
    }

    bool Next(std::vector<unsigned char>& out) {
        if (o_.input.empty()) {
            out = RvfRingWriter::PatternPayload(sequence_++,
                                                static_cast<std::uint32_t>(o_.block_data));
            return true;
        }
        out.resize(static_cast<size_t>(o_.block_data));
        size_t filled = 0;
        while (filled < out.size()) {
            in_.read(reinterpret_cast<char*>(out.data() + filled),
                     static_cast<std::streamsize>(out.size() - filled));
            filled += static_cast<size_t>(in_.gcount());
            if (filled < out.size()) {
                if (!o_.loop || (filled == 0 && restarted_empty_)) {
                    break;
                }
                restarted_empty_ = (filled == 0);
                in_.clear();
                in_.seekg(0);
            }
        }
        out.resize(filled);
        if (filled > 0) {
            restarted_empty_ = false;
        }
        return filled > 0;
    }

  private:
    const Options& o_;
    std::ifstream in_;
    std::uint64_t sequence_ = 0;
    bool restarted_empty_ = false;
};

std::string PidFile(const Options& o) {
    return o.ring + ".pid";
}

// Written whole under another name and renamed, so a reader never sees
// half a line.
bool WritePidFile(const Options& o, long long generation) {
    const std::string path = PidFile(o);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << static_cast<long long>(::getpid()) << ' ' << generation << '\n';
        if (!out) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage(stderr);
        return 2;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnRecreateSignal;
    sigaction(SIGHUP, &sa, nullptr);

    Source source(o);
    if (!source.ok()) {
        std::fprintf(stderr, "cannot open input %s\n", o.input.c_str());
        return 1;
    }
    RvfRingWriter writer(o.ring);
    // An existing ring may have a reader following it: replace it the way a
    // re-creation does, so the reader notices.
    struct stat existing;
    int hold = (::stat(o.ring.c_str(), &existing) == 0 && existing.st_size > 0)
                   ? static_cast<int>(o.hold_ms)
                   : 0;
    if (!writer.Create(hold)) {
        std::fprintf(stderr, "cannot create ring %s: %s\n", o.ring.c_str(), std::strerror(errno));
        return 1;
    }
    long long generation = 0;
    if (!WritePidFile(o, generation)) {
        std::fprintf(stderr, "cannot write %s: %s\n", PidFile(o).c_str(), std::strerror(errno));
    }
    std::printf("ring ready: %s\n", o.ring.c_str());
    std::fflush(stdout);

    auto start = std::chrono::steady_clock::now();
    long long bytes_written = 0;
    long long since_recreate = 0;
    std::vector<unsigned char> data;
    bool pending = false;  // `data` still to be written
    int status = 0;
    while (!g_stop.load()) {
        const bool asked = g_recreate.exchange(false);
        if (asked || (o.recreate_every > 0 && since_recreate >= o.recreate_every)) {
            if (asked) {
                // A fresh ring for a new viewer: the old one is emptied and
                // said so at once; the recording starts over.
                source.Restart();
                pending = false;
                if (!writer.Truncate() || !WritePidFile(o, ++generation)) {
                    std::fprintf(stderr, "cannot empty the ring: %s\n", std::strerror(errno));
                }
            }
            if (!writer.Create(static_cast<int>(o.hold_ms))) {
                std::fprintf(stderr, "cannot re-create ring: %s\n", std::strerror(errno));
                status = 1;
                break;
            }
            since_recreate = 0;
            std::printf("ring re-created\n");
            std::fflush(stdout);
            continue;
        }
        if (o.blocks > 0 && writer.blocks_written() >= o.blocks) {
            break;
        }
        if (!pending && !source.Next(data)) {
            std::printf("input ended\n");
            break;
        }
        pending = true;
        if (o.rate > 0) {
            // Schedule by bytes so far: the average rate holds whatever the
            // block sizes.
            auto due = start + std::chrono::microseconds(bytes_written * 1000000 / o.rate);
            SleepUntil(due);
            if (g_stop.load()) {
                break;
            }
        }
        g_wake.store(g_stop.load() || g_recreate.load());
        RvfRingWriter::Result r =
            writer.WriteBlock(data.data(), static_cast<std::uint32_t>(data.size()), -1, &g_wake);
        if (r == RvfRingWriter::kStopped) {
            // Interrupted while waiting for a free block: the block goes
            // into the re-created ring, or nowhere when stopping.
            continue;
        }
        if (r != RvfRingWriter::kWritten) {
            std::fprintf(stderr, "cannot write block: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        pending = false;
        bytes_written += static_cast<long long>(data.size());
        ++since_recreate;
        if (o.verbose) {
            std::printf("block %lld written (%zu bytes)\n", writer.blocks_written() - 1,
                        data.size());
            std::fflush(stdout);
        }
    }
    std::printf("stopped after %lld blocks, %lld bytes\n", writer.blocks_written(), bytes_written);
    writer.Close();
    ::unlink(PidFile(o).c_str());
    return status;
}
