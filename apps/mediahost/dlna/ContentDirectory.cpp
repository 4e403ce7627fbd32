#include "apps/mediahost/dlna/ContentDirectory.h"

#include <memory>
#include <vector>

#include "apps/mediahost/catalog/MediaIndex.h"
#include "apps/mediahost/catalog/SearchCriteria.h"
#include "apps/mediahost/catalog/SortCriteria.h"
#include "apps/mediahost/dlna/DidlLite.h"

namespace mediahost {

namespace {

constexpr uint64_t kMaxUi4 = 4294967295u;

ActionReply InvalidArgs() {
    return ActionReply::Error(402, "Invalid Args");
}

bool Arg(const ActionArguments& args, const char* name, std::string& value) {
    auto it = args.find(name);
    if (it == args.end()) {
        return false;
    }
    value = it->second;
    return true;
}

// ui4 arguments: decimal digits only, within 32 bits.
bool Ui4Arg(const ActionArguments& args, const char* name, int64_t& value) {
    std::string text;
    if (!Arg(args, name, text) || text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > kMaxUi4) {
        return false;
    }
    value = static_cast<int64_t>(n);
    return true;
}

ActionReply Listing(const std::vector<MediaObject>& objects, int64_t total, uint32_t update_id,
                    const std::string& filter, const std::string& base_url) {
    DidlLite didl(base_url, filter);
    for (const MediaObject& o : objects) {
        didl.Add(o);
    }
    ActionReply r;
    r.outputs.emplace_back("Result", didl.Finish());
    r.outputs.emplace_back("NumberReturned", std::to_string(objects.size()));
    r.outputs.emplace_back("TotalMatches", std::to_string(total));
    r.outputs.emplace_back("UpdateID", std::to_string(update_id));
    return r;
}

int64_t Bounded(int64_t requested) {
    return requested == 0 || requested > ContentDirectory::kMaxReturned
               ? ContentDirectory::kMaxReturned
               : requested;
}

}  // namespace

MediaObject ContentDirectory::LiveItem() {
    MediaObject o;
    o.id = kLiveId;
    o.parent_id = "0";
    o.live = true;
    o.path = kLivePath;
    o.title = kLiveTitle;
    o.upnp_class = "object.item.videoItem";
    o.mime_type = "video/x-avi";  // what the media endpoint answers the live stream with
    return o;
}

ActionReply ContentDirectory::Handle(const std::string& action, const ActionArguments& args,
                                     const std::string& base_url) const {
    if (action == "Browse") {
        return Browse(args, base_url);
    }
    if (action == "Search") {
        return Search(args, base_url);
    }
    ActionReply r;
    if (action == "GetSearchCapabilities") {
        r.outputs.emplace_back("SearchCaps", SearchCriteria::Capabilities());
    } else if (action == "GetSortCapabilities") {
        r.outputs.emplace_back("SortCaps", SortCriteria::Capabilities());
    } else if (action == "GetSystemUpdateID") {
        r.outputs.emplace_back("Id", std::to_string(index_.SystemUpdateId()));
    } else {
        return ActionReply::Error(401, "Invalid Action");
    }
    return r;
}

ActionReply ContentDirectory::Browse(const ActionArguments& args,
                                     const std::string& base_url) const {
    std::string id, flag, filter, sort_text;
    int64_t start = 0, count = 0;
    if (!Arg(args, "ObjectID", id) || !Arg(args, "BrowseFlag", flag) ||
        !Arg(args, "Filter", filter) || !Ui4Arg(args, "StartingIndex", start) ||
        !Ui4Arg(args, "RequestedCount", count) || !Arg(args, "SortCriteria", sort_text)) {
        return InvalidArgs();
    }
    if (flag != "BrowseMetadata" && flag != "BrowseDirectChildren") {
        return InvalidArgs();
    }
    std::vector<SortKey> sort;
    if (!SortCriteria::Parse(sort_text, sort)) {
        return ActionReply::Error(709, "Unsupported or invalid sort criteria");
    }
    MediaObject object;
    if (live_ && id == kLiveId) {
        object = LiveItem();
    } else if (!index_.Get(id, object)) {
        return ActionReply::Error(701, "No such object");
    }
    if (flag == "BrowseMetadata") {
        // One object: StartingIndex must be 0 (ContentDirectory:1, 2.7.4.2).
        if (start != 0) {
            return InvalidArgs();
        }
        uint32_t update_id = object.container ? object.update_id : index_.SystemUpdateId();
        return Listing({object}, 1, update_id, filter, base_url);
    }
    std::vector<MediaObject> children;
    int64_t total = 0;
    int64_t wanted = Bounded(count);
    // The live item comes before the root's own children, whatever the sort.
    bool live_first = live_ && object.container && object.id == "0";
    if (live_first && start == 0) {
        children.push_back(LiveItem());
        --wanted;
    }
    int64_t from = live_first && start > 0 ? start - 1 : start;
    std::vector<MediaObject> listed;
    if (object.container && (wanted > 0 || !live_first) &&
        !index_.Children(id, sort, from, wanted, listed, total)) {
        return ActionReply::Error(720, "Cannot process the request");
    }
    if (live_first) {
        if (wanted == 0) {
            MediaObject root;
            total = index_.Get("0", root) ? root.child_count : 0;
        }
        ++total;
    }
    children.insert(children.end(), listed.begin(), listed.end());
    return Listing(children, total, object.container ? object.update_id : index_.SystemUpdateId(),
                   filter, base_url);
}

ActionReply ContentDirectory::Search(const ActionArguments& args,
                                     const std::string& base_url) const {
    std::string id, criteria_text, filter, sort_text;
    int64_t start = 0, count = 0;
    if (!Arg(args, "ContainerID", id) || !Arg(args, "SearchCriteria", criteria_text) ||
        !Arg(args, "Filter", filter) || !Ui4Arg(args, "StartingIndex", start) ||
        !Ui4Arg(args, "RequestedCount", count) || !Arg(args, "SortCriteria", sort_text)) {
        return InvalidArgs();
    }
    std::unique_ptr<SearchNode> criteria;
    std::string error;
    if (!SearchCriteria::Parse(criteria_text, criteria, error)) {
        return ActionReply::Error(708, "Unsupported or invalid search criteria");
    }
    std::vector<SortKey> sort;
    if (!SortCriteria::Parse(sort_text, sort)) {
        return ActionReply::Error(709, "Unsupported or invalid sort criteria");
    }
    MediaObject container;
    if (!index_.Get(id, container) || !container.container) {
        return ActionReply::Error(710, "No such container");
    }
    std::vector<MediaObject> found;
    int64_t total = 0;
    if (!index_.Search(id, *criteria, sort, start, Bounded(count), found, total)) {
        return ActionReply::Error(720, "Cannot process the request");
    }
    return Listing(found, total, container.update_id, filter, base_url);
}

}  // namespace mediahost
