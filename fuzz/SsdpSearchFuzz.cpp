// The SSDP search handling from datagram bytes to answers: the datagram is
// parsed as the UDP server does (one heap block of exactly its size), the
// search parser decides whether it is a search, the search is read
// (addresses, ST, MX), its delay drawn, the rate limiter asked, and the
// answers of a made-up device are formed. Nothing may read outside the
// input or crash.
//
// Input layout: byte 0 picks the sender address (own, loopback, peer),
// the rest is the datagram.

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cd_discovery/DeviceInfo.h"
#include "cd_discovery/SSDPMessages.h"
#include "cd_discovery/SSDPSearchResponse.h"
#include "cd_discovery/SearchRateLimiter.h"
#include "cd_discovery/SearchRequestParser.h"
#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"
#include "utils/PlatformLog.h"

namespace cdd = vrx_upnp::cd_discovery;
using vrx_upnp::utils::HTTPInfo;
using vrx_upnp::utils::HTTPParser;

namespace {

void Discard(int, const char*, const char*) {}

const cdd::DeviceInfo& Device() {
    static const cdd::DeviceInfo device = [] {
        cdd::DeviceInfo d;
        d.udn = "uuid:0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
        d.deviceType = "urn:schemas-upnp-org:device:MediaServer:1";
        d.descriptionUrl = "desc/dev.xml";
        d.serviceTypes = {"urn:schemas-upnp-org:service:ContentDirectory:1",
                          "urn:schemas-upnp-org:service:ConnectionManager:1"};
        return d;
    }();
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = (vrx_utils::platform::SetLogSink(&Discard), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    static const char* const kSenders[] = {"10.77.0.1", "127.0.0.1", "10.77.0.2"};
    const char* sender = kSenders[data[0] % 3];
    const std::size_t length = size - 1;
    char* datagram = static_cast<char*>(std::malloc(length == 0 ? 1 : length));
    if (datagram == nullptr) {
        return 0;
    }
    std::memcpy(datagram, data + 1, length);
    // The search parser takes any bytes, parsed or not.
    cdd::stSearchHead raw;
    if (cdd::SearchRequestParser::Parse(std::string(datagram, length), raw) == cdd::kParsedSearch &&
        raw.st.empty()) {
        __builtin_trap();
    }
    boost::shared_ptr<HTTPInfo> info = boost::make_shared<HTTPInfo>();
    info->SetClientIpAddress(sender);
    info->SetMyIpAddress("10.77.0.1");
    info->SetClientPort(40000);
    const unsigned int n = static_cast<unsigned int>(length);
    const int parsed = HTTPParser::Parse(datagram, n, info);
    std::free(datagram);
    if (parsed != 0) {
        return 0;
    }
    // The pure parser must agree with the reading built on it.
    cdd::stSearchHead head;
    const cdd::SearchParse parse = cdd::SearchRequestParser::Parse(*info, head);
    cdd::stSearchRequest search;
    const cdd::SearchVerdict verdict = cdd::ReadSearchRequest(*info, search);
    if ((parse == cdd::kParsedNotASearch) != (verdict == cdd::kSearchNotASearch)) {
        __builtin_trap();
    }
    if (parse == cdd::kParsedSearch && head.st.empty()) {
        __builtin_trap();
    }
    if (verdict != cdd::kSearchAnswer) {
        return 0;
    }
    const std::uint32_t draw = size > 1 ? data[1] * 0x01010101u : 0;
    if (cdd::SearchAnswerDelay(search.mx, draw) > cdd::kMaxSearchAnswerSpread) {
        __builtin_trap();
    }
    // Whatever ST holds, the limiter keeps a fixed amount per search.
    static cdd::SearchRateLimiter limiter;
    static cdd::SearchRateLimiter::Clock::time_point now{};
    now += std::chrono::milliseconds(7);
    limiter.Admit(search.clientIp, search.clientPort, search.st, now);
    if (limiter.TrackedSources() > cdd::SearchRateLimiter::kMaxSources) {
        __builtin_trap();
    }
    for (const std::string& st : cdd::SearchTargets(Device(), search.st)) {
        const std::string answer =
            cdd::FormSearchResponse("Fri, 25 Dec 2026 01:02:03 GMT", search.localIp, 4004,
                                    Device().descriptionUrl, st, Device().udn);
        if (answer.compare(0, 17, "HTTP/1.1 200 OK\r\n") != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
