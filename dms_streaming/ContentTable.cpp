/*
 * Maps request paths to content entries: one map for items that can be fetched, another for files
 * the host expects to receive, plus a set of paths being written. Add and AnnounceUpload fill the
 * maps; Find and Describe query them. An upload runs from ClaimUpload to EndUpload, which must
 * follow each successful claim, or the path stays busy until Clear. One mutex guards all three
 * containers, and entries are built before it is taken, so it is held only for the container work.
 */
#include "dms_streaming/ContentTable.h"

#include <new>

#include "dms_streaming/ContentPath.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;

namespace {

constexpr const char* kUploadMimeType = "unknown";
constexpr const char* kUploadProtocolInfo = "http:";
constexpr const char* kSubtitleMimeType = "text/plain";

}  // namespace

bool ContentTable::Find(std::string const& path, ContentInfoPtr& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = content_.find(path);
    if (it == content_.end()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Content info not found!");
        return false;
    }
    out = it->second;
    return true;
}

bool ContentTable::Add(FileInfo const& file_info, std::string const& path, ContentInfoPtr& out) {
    ContentInfoPtr entry(new (std::nothrow) ContentInfo());
    if (!entry) {
        VRX_LOG(ADAPTATION, LEVEL_E, "memory allocation failed!");
        return false;
    }
    entry->file_path = file_info.file_path;
    entry->mime_type = file_info.mime_type;
    // Holds the subtitle's local file path only for the moment; when there is a subtitle, its
    // request path replaces this before the entry enters the map.
    entry->subtitle_uri = file_info.subtitle_path;
    entry->protocol_info = file_info.protocol_info;
    entry->file_size = file_info.file_size;
    entry->uri = path;
    // GetItemTypeFromMime leaves the type alone when the MIME type is not image, audio or video,
    // so this start value is then the result.
    profile_utils::Item::ItemType type = profile_utils::Item::kUnknown;
    GetItemTypeFromMime(entry->mime_type, type);
    entry->item_type = type;
    out = entry;

    if (file_info.subtitle_path.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_I, "subtitle empty");
        std::lock_guard<std::mutex> lock(mutex_);
        content_[path] = entry;
        return true;
    }

    ContentInfoPtr subtitle(new (std::nothrow) ContentInfo());
    if (!subtitle) {
        VRX_LOG(ADAPTATION, LEVEL_E, "memory allocation failed!");
        return false;
    }
    subtitle->file_path = file_info.subtitle_path;
    subtitle->mime_type = kSubtitleMimeType;
    std::string subtitle_uri = FormSubtitleUri(path, file_info.subtitle_path);
    subtitle->uri = subtitle_uri;
    entry->subtitle_uri = subtitle_uri;
    {
        // Both entries go in under one lock, so no other thread can find the item while its
        // subtitle is still missing.
        std::lock_guard<std::mutex> lock(mutex_);
        content_[path] = entry;
        content_[subtitle_uri] = subtitle;
    }
    VRX_LOG(ADAPTATION, LEVEL_S, "Subtitle for URI %s is %s!", path.c_str(),
            file_info.subtitle_path.c_str());
    return true;
}

int ContentTable::AnnounceUpload(std::string const& uri, std::string const& location,
                                 long long const& size) {
    // substr(1) throws on an empty string, hence the test. "/up/a.jpg" gives the key "up/a.jpg";
    // "" and "/" give an empty key and are refused below.
    std::string key = uri.empty() ? uri : uri.substr(1);
    ContentInfoPtr entry(new (std::nothrow) ContentInfo());
    if (key.empty() || !entry) {
        VRX_LOG(ADAPTATION, LEVEL_E, "AddContentInfo failed for given uri");
        return 1;
    }
    entry->file_path = location;
    entry->mime_type = kUploadMimeType;
    entry->protocol_info = kUploadProtocolInfo;
    entry->file_size = size;
    entry->uri = key;
    // Kept apart from what GET and HEAD serve: an upload target is no
    // download, unless the host serves that path as well.
    std::lock_guard<std::mutex> lock(mutex_);
    uploads_[key] = entry;
    return 0;
}

ContentTable::Claim ContentTable::ClaimUpload(std::string const& path, ContentInfoPtr& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = uploads_.find(path);
    if (it == uploads_.end()) {
        return Claim::kNotTarget;
    }
    // insert reports false when the path is already in the set. The set is keyed by path, not by
    // entry, so announcing a target again during an upload does not let a second one start.
    if (!uploads_running_.insert(path).second) {
        return Claim::kBusy;
    }
    out = it->second;
    return Claim::kClaimed;
}

void ContentTable::EndUpload(ContentInfoPtr const& target, bool completed) {
    std::lock_guard<std::mutex> lock(mutex_);
    uploads_running_.erase(target->uri);
    if (!completed) {
        return;
    }
    // The announcement may already have been renewed with a new entry.
    auto it = uploads_.find(target->uri);
    // Comparing the pointers keeps a renewed announcement alive: only the entry this upload
    // claimed is removed. A failed upload returned earlier, so its target can be claimed again.
    if (it != uploads_.end() && it->second == target) {
        uploads_.erase(it);
    }
}

void ContentTable::Describe(std::string const& path, bool& served, bool& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    served = content_.count(path) != 0;
    target = uploads_.count(path) != 0;
}

void ContentTable::Clear() {
    // Entries are released outside the lock.
    std::map<std::string, ContentInfoPtr> content;
    std::map<std::string, ContentInfoPtr> uploads;
    // Declared after the two local maps, so the guard is destroyed first and the old entries go
    // after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    content.swap(content_);
    uploads.swap(uploads_);
    uploads_running_.clear();
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
