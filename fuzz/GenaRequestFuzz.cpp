// GENA request heads: the input is parsed as an HTTP request, then its
// CALLBACK, NT, SID and TIMEOUT headers go through the eventing parsers.
// Traps on a result outside their contracts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "cd_control/GenaRequestParser.h"
#include "fuzz/QuietLog.h"
#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"

// Expands to LLVMFuzzerInitialize, which libFuzzer calls once before the first input, so the log
// sink is already replaced when parsing begins.
VRX_FUZZ_QUIET_LOG_INITIALIZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace cc = vrx_upnp::cd_control;
    auto info = boost::make_shared<vrx_upnp::utils::HTTPInfo>();
    // A heap copy of just the input bytes gives the parser writable memory and lets
    // AddressSanitizer catch reads past the end.
    std::vector<char> copy(data, data + size);
    // The result is ignored on purpose: headers stored before a parse stopped or failed still go
    // through the checks below.
    vrx_upnp::utils::HTTPParser::Parse(copy.data(), static_cast<unsigned int>(copy.size()), info);

    std::string value;
    if (info->GetHeaderValue("CALLBACK", value) == 0) {
        cc::stCallbackTarget target;
        if (cc::ParseCallbackHeader(value, target)) {
            unsigned int address = 0;
            // An accepted target must be usable as it stands: a numeric IPv4 host, a port in
            // 1..65535 and a bounded path starting with '/'. The empty test comes first so that
            // path[0] is a real character.
            if (target.port < 1 || target.port > 65535 || !cc::ParseIPv4(target.ip, address) ||
                target.path.empty() || target.path[0] != '/' ||
                target.path.size() > cc::kMaxCallbackUrlBytes) {
                std::abort();
            }
            cc::IsCallbackAllowed(target.ip, "10.77.0.1", "255.255.255.0");
            cc::IsCallbackAllowed(target.ip, "127.0.0.1", "");
        }
    }
    std::string timeout;
    const bool present = info->GetHeaderValue("TIMEOUT", timeout) == 0;
    const int seconds = cc::ParseTimeoutHeader(present, timeout);
    // Zero is exempt from the range check; every other result must lie within the two limits,
    // whether or not the header was present.
    if (seconds != 0 &&
        (seconds < cc::kMinSubscriptionSeconds || seconds > cc::kMaxSubscriptionSeconds)) {
        std::abort();
    }
    std::string nt;
    std::string sid;
    info->GetHeaderValue("NT", nt);
    info->GetHeaderValue("SID", sid);
    unsigned int address = 0;
    cc::ParseIPv4(sid, address);
    cc::ParseIPv4(nt, address);
    return 0;
}
