// Feeds the input to HTTPParser::Parse whole and in random slices (each in
// a heap block of exactly its size, so any read outside a slice is caught by
// AddressSanitizer) and traps when the two feeds disagree.
//
// Input layout: byte 0 bounds the slice sizes, bytes 1-4 seed the slicing,
// the rest is the byte stream.

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"
#include "utils/PlatformLog.h"

using vrx_upnp::utils::HTTPInfo;
using vrx_upnp::utils::HTTPParser;
using vrx_upnp::utils::NameValue;
using vrx_upnp::utils::PARSING_CONTINUE;
using vrx_upnp::utils::STATE_IN_PROGRESS;

namespace {

constexpr std::size_t kPrefixBytes = 5;

struct Outcome {
    int result = 0;
    int stage = 0;
    int state = 0;
    unsigned int encoding = 0;
    std::string head;
    std::string body;
};

struct Slicer {
    uint32_t state;
    uint32_t max_slice;

    std::size_t Next() {
        // xorshift32: cheap and deterministic for a given input.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % max_slice;
    }
};

void TakeBody(HTTPInfo& info, bool whole_buffer, std::string& body) {
    if (!whole_buffer) {
        info.ReadBody(body);
        return;
    }
    unsigned int length = 0;
    char* data = info.GetBody(length);
    if (data != nullptr) {
        body.append(data, length);
        std::free(data);
    }
}

Outcome Feed(const uint8_t* data, std::size_t size, Slicer* slicer) {
    auto info = boost::make_shared<HTTPInfo>();
    Outcome out;
    std::size_t at = 0;
    bool use_get_body = false;
    while (at < size) {
        std::size_t n = slicer ? slicer->Next() : size;
        if (n > size - at) {
            n = size - at;
        }
        std::vector<char> slice(data + at, data + at + n);
        const unsigned int length = static_cast<unsigned int>(n);
        out.result = HTTPParser::Parse(slice.data(), length, info);
        TakeBody(*info, use_get_body, out.body);
        use_get_body = !use_get_body;
        at += n;
        if (out.result != 0) {
            break;
        }
        info->SetParsingStatus(PARSING_CONTINUE);
        if (info->GetState() != STATE_IN_PROGRESS) {
            break;
        }
    }
    out.stage = info->GetStatus();
    out.state = info->GetState();
    out.encoding = info->GetEncodingType();
    if (out.stage == 2) {
        // Formatting the head exercises the record's read side too.
        info->GetHeader(out.head);
    }
    HTTPInfo copy(*info);
    std::vector<NameValue*> headers;
    copy.GetHeader(headers);
    return out;
}

void Discard(int, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = (vrx_utils::platform::SetLogSink(&Discard), true);
    (void)quiet;
    if (size < kPrefixBytes) {
        return 0;
    }
    Slicer slicer;
    slicer.max_slice = 1 + data[0] % 64;
    std::memcpy(&slicer.state, data + 1, sizeof(slicer.state));
    if (slicer.state == 0) {
        slicer.state = 0x9E3779B9u;
    }
    data += kPrefixBytes;
    size -= kPrefixBytes;

    const Outcome whole = Feed(data, size, nullptr);
    const Outcome sliced = Feed(data, size, &slicer);
    if (whole.result != sliced.result || whole.stage != sliced.stage ||
        whole.state != sliced.state || whole.encoding != sliced.encoding ||
        whole.head != sliced.head || whole.body != sliced.body) {
        __builtin_trap();
    }
    return 0;
}
