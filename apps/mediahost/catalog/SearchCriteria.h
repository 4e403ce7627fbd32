#ifndef VRX_APPS_MEDIAHOST_SEARCHCRITERIA_H
#define VRX_APPS_MEDIAHOST_SEARCHCRITERIA_H

#include <memory>
#include <string>

namespace mediahost {

// One node of a parsed ContentDirectory search criteria (UPnP
// ContentDirectory:1, 2.5.5). "and" binds tighter than "or".
struct SearchNode {
    enum class Kind { kAll, kAnd, kOr, kRelation };
    enum class Op { kEquals, kNotEquals, kContains, kDoesNotContain, kDerivedFrom, kExists };
    Kind kind = Kind::kAll;
    // kRelation
    std::string property;  // one of SearchCriteria::kProperties
    Op op = Op::kEquals;
    std::string value;  // unescaped; for kExists "true" or "false"
    // kAnd, kOr
    std::unique_ptr<SearchNode> left;
    std::unique_ptr<SearchNode> right;
};

// Parses the subset of the search grammar that control points send:
// "*", relations on upnp:class (=, !=, derivedfrom), on dc:title, dc:creator,
// upnp:artist, upnp:album (=, !=, contains, doesNotContain), "exists" on any
// of these and on @refID, joined by "and", "or" and parentheses. Pure: no
// I/O, no state.
class SearchCriteria {
  public:
    static constexpr size_t kMaxLength = 4096;
    static constexpr int kMaxDepth = 16;      // nested parentheses
    static constexpr int kMaxRelations = 64;  // relations in one criteria

    // The properties announced by GetSearchCapabilities, comma-separated.
    static const char* Capabilities();

    // False with `error` set when `text` is not in the subset; the caller
    // answers with fault 708.
    static bool Parse(const std::string& text, std::unique_ptr<SearchNode>& out,
                      std::string& error);
};

}  // namespace mediahost

#endif
