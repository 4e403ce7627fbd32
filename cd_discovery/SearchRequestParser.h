#ifndef VRX_CD_DISCOVERY_SEARCHREQUESTPARSER_H
#define VRX_CD_DISCOVERY_SEARCHREQUESTPARSER_H

#include <string>

#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace cd_discovery {

// What a datagram's head asks of the search responder.
enum SearchParse {
    kParsedSearch = 0,      // an M-SEARCH with ST: `stSearchHead` is filled
    kParsedNotASearch = 1,  // another request line, or MAN not "ssdp:discover"
    kParsedNoTarget = 2,    // a search without ST, or with an empty one
};

struct stSearchHead {
    std::string st;
    std::string mx;  // empty when absent
};

// Decides whether a datagram is an SSDP search (UPnP Device Architecture
// 1.1, 1.3.2), whatever routing delivered it: the request line must be
// "M-SEARCH * HTTP/1.1" (letters in any case, single blanks) and the first
// MAN header "ssdp:discover" with its quotes. NOTIFY and response datagrams
// are never searches, even when a header value mentions the search tokens.
// Header names are compared whole (ASCII case-insensitive), so "HOST" is
// never "ST". Reads the head as received, not as rebuilt by the message
// model. Pure: no I/O, no state.
class SearchRequestParser {
  public:
    // `head`: the datagram's head (or the whole datagram); lines end with
    // CR LF or LF, and the first empty line ends it.
    static SearchParse Parse(const std::string& head, stSearchHead& out);
    // The same for a parsed datagram (its head as received).
    static SearchParse Parse(const utils::HTTPInfo& request, stSearchHead& out);
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
