// GENA request heads: the input is parsed as an HTTP request, then its
// CALLBACK, NT, SID and TIMEOUT headers and its URI go through the eventing
// parsers.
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
    std::vector<char> copy(data, data + size);
    vrx_upnp::utils::HTTPParser::Parse(copy.data(), static_cast<unsigned int>(copy.size()), info);

    std::string value;
    if (info->GetHeaderValue("CALLBACK", value) == 0) {
        std::vector<cc::stCallbackTarget> targets;
        if (cc::ParseCallbackHeader(value, targets)) {
            if (targets.empty() || targets.size() > cc::kMaxCallbackUrls) {
                std::abort();
            }
            for (const cc::stCallbackTarget& target : targets) {
                unsigned int address = 0;
                // The address connected to is the one the checked text names.
                if (target.port < 1 || target.port > 65535 || !cc::ParseIPv4(target.ip, address) ||
                    address != target.address.to_uint() ||
                    target.address.to_string() != target.ip || target.path.empty() ||
                    target.path[0] != '/' || target.path.size() > cc::kMaxCallbackUrlBytes) {
                    std::abort();
                }
                cc::IsCallbackAllowed(target.ip, "10.77.0.1", "255.255.255.0");
                cc::IsCallbackAllowed(target.ip, "127.0.0.1", "");
            }
        }
    }
    std::string uri;
    if (info->GetURI(uri) == 0) {
        cc::EventUrlMatches("/evt/ContentDirectory", cc::EventRequestPath(uri));
    }
    std::string timeout;
    const bool present = info->GetHeaderValue("TIMEOUT", timeout) == 0;
    const int seconds = cc::ParseTimeoutHeader(present, timeout);
    if (seconds < cc::kMinSubscriptionSeconds || seconds > cc::kMaxSubscriptionSeconds) {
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
