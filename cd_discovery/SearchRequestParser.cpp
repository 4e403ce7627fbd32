#include "cd_discovery/SearchRequestParser.h"

#include <boost/algorithm/string/predicate.hpp>

namespace vrx_upnp {
namespace cd_discovery {

namespace {

constexpr char kSearchMethod[] = "M-SEARCH";
constexpr char kSearchTarget[] = "*";
constexpr char kSearchVersion[] = "HTTP/1.1";
constexpr char kDiscoverMan[] = "\"ssdp:discover\"";

std::string TrimBlanks(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// "M-SEARCH * HTTP/1.1" in any letter case, parts separated by one blank
// (RFC 7230, 3.1.1).
bool IsSearchLine(const std::string& line) {
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) {
        return false;
    }
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        return false;
    }
    return boost::algorithm::iequals(line.substr(0, first), kSearchMethod) &&
           line.compare(first + 1, second - first - 1, kSearchTarget) == 0 &&
           boost::algorithm::iequals(line.substr(second + 1), kSearchVersion);
}

// The line starting at `from` without its line end; `from` moves past it.
// False at the end of `text`.
bool NextLine(const std::string& text, std::size_t& from, std::string& line) {
    if (from >= text.size()) {
        return false;
    }
    std::size_t end = text.find('\n', from);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) {
        end = text.size();
    }
    if (end > from && text[end - 1] == '\r') {
        --end;
    }
    line.assign(text, from, end - from);
    from = next;
    return true;
}

}  // namespace

SearchParse SearchRequestParser::Parse(const std::string& head, stSearchHead& out) {
    out = stSearchHead();
    std::size_t at = 0;
    std::string line;
    if (!NextLine(head, at, line) || !IsSearchLine(line)) {
        return kParsedNotASearch;
    }
    bool haveMan = false;
    bool haveMx = false;
    bool haveSt = false;
    std::string man;
    while (NextLine(head, at, line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;  // not a header field; nothing of ours
        }
        const std::string name = TrimBlanks(line.substr(0, colon));
        const std::string value = TrimBlanks(line.substr(colon + 1));
        // The first of each counts.
        if (!haveMan && boost::algorithm::iequals(name, "MAN")) {
            haveMan = true;
            man = value;
        } else if (!haveMx && boost::algorithm::iequals(name, "MX")) {
            haveMx = true;
            out.mx = value;
        } else if (!haveSt && boost::algorithm::iequals(name, "ST")) {
            haveSt = true;
            out.st = value;
        }
    }
    if (!haveMan || !boost::algorithm::iequals(man, kDiscoverMan)) {
        out = stSearchHead();
        return kParsedNotASearch;
    }
    return out.st.empty() ? kParsedNoTarget : kParsedSearch;
}

SearchParse SearchRequestParser::Parse(const utils::HTTPInfo& request, stSearchHead& out) {
    return Parse(request.GetHeadText(), out);
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
