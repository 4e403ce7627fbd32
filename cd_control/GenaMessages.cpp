/*
 * Builds the subscribe response and the two kinds of NOTIFY request as complete strings. Values
 * are inserted exactly as given, so callers supply them ready for use in a header or body. Both
 * NOTIFY builders form the body first, because its length goes into the headers before it.
 */
#include "cd_control/GenaMessages.h"

namespace vrx_upnp {
namespace cd_control {

namespace {
// sizeof counts the terminating null, hence the 1 taken off. The assertion stops the build if the
// declaration changes length.
constexpr std::size_t kDeclarationLength = sizeof(kEventXmlDeclaration) - 1;
static_assert(kDeclarationLength == 38, "event declaration length");

// The declaration counts towards CONTENT-LENGTH: a property set of 100 bytes makes a body of 138.
std::string Body(const std::string& propertySet) {
    return std::string(kEventXmlDeclaration) + propertySet;
}
}  // namespace

std::string FormSubscribeResponse(const std::string& sid, const std::string& date,
                                  int timeoutSeconds) {
    std::string out = "HTTP/1.1 200 OK\r\nCONNECTION: close\r\nSID: " + sid + "\r\nDATE: " + date +
                      "\r\nSERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\nTIMEOUT: Second-";
    // 0 stands for no expiry: it gives "Second-infinite", while 1800 gives "Second-1800".
    out += timeoutSeconds == 0 ? std::string("infinite") : std::to_string(timeoutSeconds);
    out += "\r\nCONTENT-LENGTH: 0\r\n\r\n";
    return out;
}

// SEQ is fixed at 0 here; numbered events go through FormMulticastNotify.
std::string FormSingleNotify(const std::string& callbackPath, const std::string& sid,
                             const std::string& ip, int port, const std::string& propertySet) {
    const std::string body = Body(propertySet);
    return "NOTIFY " + callbackPath + " HTTP/1.1\r\nSID: " + sid + "\r\nSEQ: 0\r\nHOST: " + ip +
           ":" + std::to_string(port) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONNECTION: close\r\n"
           "NTS: upnp:propchange\r\nNT: upnp:event\r\nCONTENT-LENGTH: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The caller supplies and advances `seq`; nothing is counted here.
std::string FormMulticastNotify(const std::string& callbackPath, const std::string& sid,
                                uint32_t seq, const std::string& date, const std::string& ip,
                                int port, const std::string& propertySet) {
    const std::string body = Body(propertySet);
    return "NOTIFY " + callbackPath + " HTTP/1.1\r\nSID: " + sid +
           "\r\nSEQ: " + std::to_string(seq) + "\r\nDATE: " + date +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONNECTION: close\r\n"
           "CACHE-CONTROL: no-cache\r\nNTS: upnp:propchange\r\nNT: upnp:event\r\nHOST: " +
           ip + ":" + std::to_string(port) +
           "\r\nUSER-AGENT: Corvita Server UPnP/1.0\r\nCONTENT-LENGTH: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace cd_control
}  // namespace vrx_upnp
