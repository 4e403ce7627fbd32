// Parser throughput on the traffic the media server sees most: a renderer's
// GET head, a Content-Length response and a chunked body, each fed whole
// and one byte at a time (the worst slicing a socket can produce).

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"
#include "utils/PlatformLog.h"

using vrx_upnp::utils::HTTPInfo;
using vrx_upnp::utils::HTTPParser;
using vrx_upnp::utils::PARSING_CONTINUE;
using vrx_upnp::utils::STATE_COMPLETE;

namespace {

constexpr std::size_t kBodyBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 8 * 1024;

// A made-up renderer; the DLNA headers are the ones this server reads.
std::string RendererGet() {
    return "GET /MediaItems/video/1024.mp4 HTTP/1.1\r\n"
           "Host: 192.168.49.1:12345\r\n"
           "User-Agent: DLNADOC/1.50 ExampleRenderer/2.4 UPnP/1.0\r\n"
           "Accept: */*\r\n"
           "Accept-Encoding: identity\r\n"
           "Connection: keep-alive\r\n"
           "Range: bytes=0-\r\n"
           "getcontentFeatures.dlna.org: 1\r\n"
           "getCaptionInfo.zel: 1\r\n"
           "transferMode.dlna.org: Streaming\r\n"
           "TimeSeekRange.dlna.org: npt=0.000-\r\n"
           "PlaySpeed.dlna.org: speed=1\r\n"
           "\r\n";
}

std::string Payload() {
    std::string body(kBodyBytes, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 31 + 7);
    }
    return body;
}

std::string LengthResponse() {
    return "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
           std::to_string(kBodyBytes) + "\r\n\r\n" + Payload();
}

std::string ChunkedResponse() {
    const std::string body = Payload();
    std::string out =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n";
    char line[16];
    for (std::size_t at = 0; at < body.size(); at += kChunkBytes) {
        std::snprintf(line, sizeof(line), "%zx\r\n", kChunkBytes);
        out += line + body.substr(at, kChunkBytes) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

void Discard(int, const char*, const char*) {}

// Parses `message` in slices of `slice` bytes (0: whole) the way a session
// does: reset the status and take the body after every call.
void RunParse(benchmark::State& state, const std::string& message, std::size_t slice) {
    // Logging is not what is measured.
    const auto previous = vrx_utils::platform::SetLogSink(&Discard);
    std::string buffer = message;
    const std::size_t step = slice ? slice : buffer.size();
    for (auto _ : state) {
        auto info = boost::make_shared<HTTPInfo>();
        for (std::size_t at = 0; at < buffer.size(); at += step) {
            const unsigned int length =
                static_cast<unsigned int>(std::min(step, buffer.size() - at));
            if (HTTPParser::Parse(&buffer[at], length, info) != 0) {
                state.SkipWithError("parse failed");
                break;
            }
            info->SetParsingStatus(PARSING_CONTINUE);
            unsigned int taken = 0;
            std::free(info->GetBody(taken));
            if (info->GetState() == STATE_COMPLETE) {
                break;
            }
        }
        if (info->GetState() != STATE_COMPLETE) {
            state.SkipWithError("message not complete");
        }
        benchmark::DoNotOptimize(info.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffer.size()));
    vrx_utils::platform::SetLogSink(previous);
}

void BM_RendererGetWhole(benchmark::State& s) {
    RunParse(s, RendererGet(), 0);
}
void BM_RendererGetByteAtATime(benchmark::State& s) {
    RunParse(s, RendererGet(), 1);
}
void BM_ContentLength64KWhole(benchmark::State& s) {
    RunParse(s, LengthResponse(), 0);
}
void BM_ContentLength64KByteAtATime(benchmark::State& s) {
    RunParse(s, LengthResponse(), 1);
}
void BM_Chunked64KWhole(benchmark::State& s) {
    RunParse(s, ChunkedResponse(), 0);
}
void BM_Chunked64KByteAtATime(benchmark::State& s) {
    RunParse(s, ChunkedResponse(), 1);
}

}  // namespace

BENCHMARK(BM_RendererGetWhole);
BENCHMARK(BM_RendererGetByteAtATime);
BENCHMARK(BM_ContentLength64KWhole);
BENCHMARK(BM_ContentLength64KByteAtATime);
BENCHMARK(BM_Chunked64KWhole);
BENCHMARK(BM_Chunked64KByteAtATime);
