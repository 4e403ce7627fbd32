// SOAP action request parsing: the first line of the input is the
// SOAPACTION value, the rest the envelope. Traps on a result that breaks
// the parsers' contracts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cd_control/SoapRequestParser.h"
#include "fuzz/QuietLog.h"

VRX_FUZZ_QUIET_LOG_INITIALIZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace cc = vrx_upnp::cd_control;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Without a newline, find gives npos, so substr(0, npos) makes the whole input the SOAPACTION
    // value and the body stays empty.
    const std::string::size_type newline = input.find('\n');
    const std::string soapAction = input.substr(0, newline);
    const std::string body =
        newline == std::string::npos ? std::string() : input.substr(newline + 1);

    std::string serviceType;
    std::string action;
    // Both parts are cut out of the header value, so each must be non-empty and strictly shorter
    // than it.
    if (cc::ExtractServiceTypeAndAction(soapAction, serviceType, action) == 1) {
        if (serviceType.empty() || action.empty() || serviceType.size() >= soapAction.size() ||
            action.size() >= soapAction.size()) {
            std::abort();
        }
    }
    // Bodies over the limit end the run here, so ParseSOAPMessage is exercised only up to
    // kMaxSoapBodyBytes.
    if (body.size() > cc::kMaxSoapBodyBytes) {
        return 0;
    }
    std::vector<boost::shared_ptr<cc::StrArgument>> arguments;
    const int parsed = cc::ParseSOAPMessage(body, arguments);
    // A failed parse must not hand back a partial argument list. Success with no arguments is
    // accepted.
    if (parsed != 1 && !arguments.empty()) {
        std::abort();
    }
    for (const auto& argument : arguments) {
        if (argument->name.empty() || argument->value.empty()) {
            std::abort();
        }
    }
    return 0;
}
