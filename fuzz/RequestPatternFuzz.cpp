// Request routing from received bytes: the request is parsed as the TCP and
// UDP servers do (one heap block of exactly its size), its fields taken,
// and the layer's registration patterns matched against them. Nothing may
// read outside the input or crash, and a pattern must select the same
// request whatever letter case its words are written in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/shared_ptr.hpp>

#include "fuzz/QuietLog.h"
#include "network_layer/RequestPattern.h"
#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"

using vrx_upnp::network_layer::RequestFields;
using vrx_upnp::network_layer::RequestPattern;
using vrx_upnp::utils::HTTPInfo;
using vrx_upnp::utils::HTTPParser;

VRX_FUZZ_QUIET_LOG_INITIALIZER

namespace {
const char* const kPatterns[] = {
    "M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN",
    "GET ,/desc.xml",
    "GET desc.xml",
    "cds.xml",
    "POST,/upnp/control/cds",
    "SUBSCRIBE",
    "UNSUBSCRIBE",
    "GET ,/",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    char* block = static_cast<char*>(std::malloc(size));
    std::memcpy(block, data, size);
    boost::shared_ptr<HTTPInfo> info(new HTTPInfo());
    HTTPParser::Parse(block, static_cast<unsigned int>(size), info);
    std::free(block);
    RequestFields fields;
    if (!RequestPattern::FieldsOf(*info, fields)) {
        return 0;
    }
    for (const char* pattern : kPatterns) {
        const bool as_given = RequestPattern::Matches(pattern, fields);
        if (as_given != RequestPattern::Matches(
                            boost::algorithm::to_lower_copy(std::string(pattern)), fields)) {
            __builtin_trap();
        }
    }
    return 0;
}
