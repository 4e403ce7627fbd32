// Parses arbitrary bytes as ContentDirectory search and sort criteria, as
// action arguments arrive (XML text first unescaped). A parse that succeeds
// must give a tree whose every node is complete, and must refuse input past
// the length limit; unescaping never grows the text, and escaped text holds
// no markup and survives a round trip. The same bytes as a music tag: a
// track number stays within its bound, a date is "YYYY-MM-DD" or nothing.
// As an object id: a view id that parses is the one spelling of its parts.
// As a playlist: every entry a request path without "." or ".." segments,
// no more entries than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/mediahost/catalog/PlaylistFile.h"
#include "apps/mediahost/catalog/SearchCriteria.h"
#include "apps/mediahost/catalog/SortCriteria.h"
#include "apps/mediahost/catalog/TagText.h"
#include "apps/mediahost/catalog/ViewId.h"
#include "apps/mediahost/dlna/XmlText.h"

using mediahost::SearchCriteria;
using mediahost::SearchNode;

namespace {

int Check(const SearchNode& n) {
    switch (n.kind) {
        case SearchNode::Kind::kAll:
            return 0;
        case SearchNode::Kind::kAnd:
        case SearchNode::Kind::kOr:
            if (!n.left || !n.right) {
                std::abort();
            }
            return 1 + Check(*n.left) + Check(*n.right);
        case SearchNode::Kind::kRelation:
            if (n.property.empty() || n.left || n.right) {
                std::abort();
            }
            return 0;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string text = mediahost::XmlText::Unescape(raw);
    std::string escaped = mediahost::XmlText::Escape(text);
    if (text.size() > raw.size() || escaped.find_first_of("<>\"'") != std::string::npos ||
        mediahost::XmlText::Escape(mediahost::XmlText::Unescape(escaped)) != escaped) {
        std::abort();
    }
    std::unique_ptr<SearchNode> tree;
    std::string error;
    if (SearchCriteria::Parse(text, tree, error)) {
        if (!tree || text.size() > SearchCriteria::kMaxLength ||
            Check(*tree) >= SearchCriteria::kMaxRelations) {
            std::abort();
        }
    } else if (tree || error.empty()) {
        std::abort();
    }
    std::vector<mediahost::SortKey> keys;
    if (mediahost::SortCriteria::Parse(text, keys) &&
        keys.size() > mediahost::SortCriteria::kMaxKeys) {
        std::abort();
    }
    int track = mediahost::TagText::Number(raw);
    std::string day = mediahost::TagText::Date(raw);
    if (track < 0 || track > mediahost::TagText::kMaxNumber ||
        (!day.empty() && (day.size() != 10 || day[4] != '-' || day[7] != '-' ||
                          day.compare(0, 4, raw.substr(0, 4)) != 0))) {
        std::abort();
    }
    mediahost::ViewId view;
    int64_t tree_id = 0;
    if (mediahost::ViewId::Parse(raw, view)) {
        if (mediahost::ViewId::ParseTreeId(raw, tree_id) ||
            (view.kind == mediahost::ViewId::Kind::kList &&
             view.group != mediahost::ViewId::Group::kNone &&
             mediahost::ViewId::ListId(view.group, view.name) != raw) ||
            (view.kind == mediahost::ViewId::Kind::kItem &&
             view.list + "/" + std::to_string(view.object) != raw)) {
            std::abort();
        }
    }
    std::vector<std::string> entries = mediahost::PlaylistFile::Parse(raw, "/a/list.m3u", "/m");
    if (entries.size() > mediahost::PlaylistFile::kMaxEntries) {
        std::abort();
    }
    for (const std::string& e : entries) {
        std::string wrapped = e + "/";
        if (e.empty() || e[0] != '/' || wrapped.find("//") != std::string::npos ||
            wrapped.find("/./") != std::string::npos || wrapped.find("/../") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
