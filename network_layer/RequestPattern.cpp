#include "network_layer/RequestPattern.h"

#include <cstddef>

#include <boost/algorithm/string/find.hpp>

#include "utils/NameValue.h"
#include "utils/StringUtils.h"

namespace vrx_upnp {
namespace network_layer {

using utils::StringUtils;

namespace {
// RFC 7231 4 and the UPnP Device Architecture's HTTPU/GENA methods.
const char* const kMethods[] = {"GET",       "HEAD",        "POST",     "PUT",   "DELETE",
                                "OPTIONS",   "TRACE",       "CONNECT",  "PATCH", "NOTIFY",
                                "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH", "M-POST"};
constexpr char kVersionPrefix[] = "HTTP/";

bool IsMethodName(const std::string& word) {
    for (const char* method : kMethods) {
        if (StringUtils::EqualsIgnoreCase(word, method)) {
            return true;
        }
    }
    return false;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

bool RequestPattern::FieldsOf(const utils::HTTPInfo& request, RequestFields& out) {
    out = RequestFields();
    std::string line;
    if (!request.IsRequest() || request.GetStartLine(line) != 0) {
        return false;
    }
    const std::size_t blank = line.find(' ');
    out.method = line.substr(0, blank);
    request.GetURI(out.target);
    int major = 0;
    int minor = 0;
    request.GetHTTPVersion(major, minor);
    out.version = std::string(kVersionPrefix) + std::to_string(major) + "." + std::to_string(minor);
    std::vector<utils::NameValue*> headers;
    request.GetHeader(headers);
    out.header_names.reserve(headers.size());
    for (const utils::NameValue* header : headers) {
        out.header_names.push_back(header->name);
    }
    return !out.method.empty();
}

bool RequestPattern::WordMatches(const std::string& word, const RequestFields& fields) {
    if (IsMethodName(word)) {
        return StringUtils::EqualsIgnoreCase(word, fields.method);
    }
    if (word.size() > sizeof(kVersionPrefix) - 1 &&
        StringUtils::EqualsIgnoreCase(word.data(), sizeof(kVersionPrefix) - 1, kVersionPrefix,
                                      sizeof(kVersionPrefix) - 1)) {
        return StringUtils::EqualsIgnoreCase(word, fields.version);
    }
    if (word == "*") {
        return fields.target == "*";
    }
    for (const std::string& name : fields.header_names) {
        if (StringUtils::EqualsIgnoreCase(word, name)) {
            return true;
        }
    }
    return !boost::algorithm::ifind_first(fields.target, word).empty();
}

bool RequestPattern::Matches(const std::string& pattern, const RequestFields& fields) {
    bool any_word = false;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern[pos] == ',' || IsBlank(pattern[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < pattern.size() && pattern[end] != ',' && !IsBlank(pattern[end])) {
            ++end;
        }
        any_word = true;
        if (!WordMatches(pattern.substr(pos, end - pos), fields)) {
            return false;
        }
        pos = end;
    }
    return any_word;
}

}  // namespace network_layer
}  // namespace vrx_upnp
