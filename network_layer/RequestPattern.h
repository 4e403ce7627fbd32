#ifndef VRX_NETWORK_LAYER_REQUESTPATTERN_H
#define VRX_NETWORK_LAYER_REQUESTPATTERN_H

#include <string>
#include <vector>

#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// The parts of a request line and head that registration patterns select
// on. Header values are deliberately absent: a token that happens to occur
// in a value ("ST" in "HOST", a path in a Referer) must not route a request.
struct VRX_API RequestFields {
    std::string method;   // as received ("m-search" stays lower case)
    std::string target;   // the request target
    std::string version;  // "HTTP/1.1"
    std::vector<std::string> header_names;
};

// Matching of the callback handler's registration patterns against parsed
// request fields. A pattern is a list of tokens separated by ","; empty
// tokens are dropped and each token's blanks separate words. A pattern
// matches when every word matches, ignoring ASCII letter case:
// - a method name (GET, POST, SUBSCRIBE, M-SEARCH, ...) is the method;
// - "HTTP/x.y" is the version;
// - "*" is the whole target;
// - anything else names a header or occurs in the target (so "/" and
//   "/ctl/cds" select by path, "HOST" and "MAN" by header name).
// Pure: no I/O, no locks.
class VRX_API RequestPattern {
  public:
    // Fills `out` from a parsed request; false for a response or a request
    // without a start line.
    static bool FieldsOf(const utils::HTTPInfo& request, RequestFields& out);
    // Whether `pattern` selects `fields`; a pattern without words selects
    // nothing.
    static bool Matches(const std::string& pattern, const RequestFields& fields);

  private:
    static bool WordMatches(const std::string& word, const RequestFields& fields);
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
