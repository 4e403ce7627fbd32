#ifndef VRX_APPS_MEDIAHOST_CONTENTDIRECTORY_H
#define VRX_APPS_MEDIAHOST_CONTENTDIRECTORY_H

#include <string>

#include "apps/mediahost/catalog/MediaObject.h"
#include "apps/mediahost/dlna/ActionReply.h"

namespace mediahost {

class MediaIndex;

// The actions of ContentDirectory:1 over a media index: Browse, Search,
// GetSearchCapabilities, GetSortCapabilities, GetSystemUpdateID. Errors
// (ContentDirectory:1, 2.7): 401 unknown action, 402 missing or malformed
// argument, 701 unknown object, 708 unsupported search criteria, 709
// unsupported sort criteria, 710 unknown search container, 720 index
// failure.
class ContentDirectory {
  public:
    static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";
    // Most objects in one answer; TotalMatches still counts them all and
    // control points page on (ContentDirectory:1, 2.7.4.2).
    static constexpr int64_t kMaxReturned = 5000;

    // The live recording's item (with `live`): first in the root, with the
    // media endpoint's live stream as its resource.
    static constexpr const char* kLiveId = "live";
    static constexpr const char* kLiveTitle = "Live recording";
    static constexpr const char* kLivePath = "/livestream.avi";

    explicit ContentDirectory(const MediaIndex& index, bool live = false)
        : index_(index), live_(live) {}
    static MediaObject LiveItem();

    // `base_url` of the media endpoint on the interface the request came in
    // on, "http://IP:PORT".
    ActionReply Handle(const std::string& action, const ActionArguments& args,
                       const std::string& base_url) const;

  private:
    ActionReply Browse(const ActionArguments& args, const std::string& base_url) const;
    ActionReply Search(const ActionArguments& args, const std::string& base_url) const;

    const MediaIndex& index_;
    const bool live_;
};

}  // namespace mediahost

#endif
